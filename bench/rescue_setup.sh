# Sourced by the rescue benchmarks with ROOT, BUILD and WORK_NAME set: builds velmora-cli and the
# fault harness, checks for ddrescue and python3, and makes a scratch folder (removed on exit)
# holding a 64 MiB image of random bytes. Sets cli, harness, ddrescue, work, img and bench_ranges,
# the damage of bench/rescue.sh's image in the fault harness's form.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target velmora-cli velmora_fault -j"$(nproc)" >/dev/null
cli=$BUILD/cli/velmora-cli
harness=$(find "$BUILD" -name libvelmora_fault.so | head -n 1)
ddrescue=${DDRESCUE:-ddrescue}
command -v "$ddrescue" >/dev/null || { echo "no $ddrescue (Debian package gddrescue)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to read the harness's logs" >&2; exit 1; }

work=$(mktemp -d "${WORK_DIR:-/tmp}/$WORK_NAME.XXXXXX")
trap 'rm -rf "$work"' EXIT
img=$work/image.bin
head -c 64M /dev/urandom >"$img"
cat "$img" >/dev/null

# pos+len in bytes: 8 ranges from 4 KiB to 1 MiB, 2.3 MB in all, one in each 8 MiB at a
# position drawn once (Python random, seed 2026) and kept, so that runs compare.
bench_ranges="4802560+614400:e,12983808+1048576:e,22905344+102400:e,29283328+4096:e,38474240+307200:e,45642752+204800:e,52344320+40960:e,58741248+12288:e"
