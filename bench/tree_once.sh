#!/usr/bin/env bash
# One copy of a folder tree for bench/tree.sh:
#
#   bench/tree_once.sh TOOL MODE SOURCE COPY VELMORA_CLI
#
# TOOL: velmora (velmora-cli -r), cp (cp -a), cpsync (cp -a, then sync), rsync (rsync -a).
# MODE: warm, or cold (sync and drop the page cache first; the copy is then followed by sync, so
# that what one run leaves unwritten is never paid for by the next one's drop).
# The previous COPY (and velmora-cli's report beside it) is moved aside into COPY.old, which
# bench/tree.sh removes between its rounds, so that no run pays for deleting the last one.
# With TIME_ONLY=1 the preparation is left out of the time and the script prints
# "WALL CPU PEAK_KIB STATUS" of the copy (through /usr/bin/time); otherwise it is all one process
# for a timing tool that times it from outside.
set -uo pipefail
tool=$1 mode=$2 src=$3 copy=$4 cli=$5

mkdir -p "$copy.old"
for old in "$copy" "$copy.report.txt" "$copy.maps"; do
    [ -e "$old" ] || [ -L "$old" ] || continue
    mv "$old" "$(mktemp -u "$copy.old/x.XXXXXX")"
done
if [ "${TIME_ONLY:-0}" = 1 ]; then
    # Out of the time: deleting the old copies and writing back what they left.
    rm -rf "$copy.old"
    sync
fi
if [ "$mode" = cold ]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
fi

run() {
    case $tool in
        velmora) "$cli" -r "$src" "$copy" >/dev/null ;;
        cp) cp -a "$src" "$copy" ;;
        cpsync) cp -a "$src" "$copy" && sync ;;
        rsync) rsync -a "$src/" "$copy" ;;
        *) echo "unknown tool $tool" >&2; return 2 ;;
    esac
    local code=$?
    [ "$mode" = cold ] && sync
    return $code
}

if [ "${TIME_ONLY:-0}" = 1 ]; then
    t=$(mktemp)
    export -f run
    export tool mode src copy cli
    /usr/bin/time -o "$t" -f '%e %U %S %M %x' bash -c run
    awk '{ printf "%.3f %.3f %d %d\n", $1, $2 + $3, $4, $5 }' "$t"
    rm -f "$t"
else
    run
fi
