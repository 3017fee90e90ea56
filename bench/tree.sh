#!/usr/bin/env bash
# Copies of whole healthy folder trees: velmora-cli -r against cp -a and rsync -a on the same
# trees, page cache warm and cold, in alternating rounds; then velmora-cli's peak memory.
#
#   bench/tree.sh [BUILD_DIR]        (default: build/)
#
# The trees are made once by bench/tree_gen.py (seeded: the same tree every time) in WORK_DIR
# (default /var/tmp/velmora-trees: a folder on the real disk, never a RAM disk, since writing to
# the disk is what is timed) and kept there for the next run; the copies go beside them.
# Environment:
#   TREES      which trees (default "small large"): small is SMALL_FILES files of 4-64 KiB
#              (default 100000), large LARGE_FILES files of 4-40 MiB (default 1000; about 22 GiB,
#              which with its copy needs some 45 GiB free: the script says so and stops when df
#              shows less)
#   MODES      "warm cold" (default): warm reads the source tree once before the rounds; cold
#              syncs and drops the page cache (echo 3 > /proc/sys/vm/drop_caches, as root) before
#              every run
#   TOOLS      (default "velmora cp cpsync rsync"): velmora-cli -r, cp -a, cp -a followed by sync,
#              rsync -a. velmora-cli puts each file's bytes on the disk before it counts the file
#              copied (fdatasync), as it does for a single file; cp -a and rsync -a leave them in
#              the page cache. cpsync is cp -a with the same promise kept at the end, once.
#   PAIRS      rounds (default 3): each round runs every tool once, the order turned by one each
#              round; medians and min-max are printed, and velmora-cli / cp -a round by round
#   TIMER      a timing command that takes "-n N --vs B -- A" (A and B whole commands, B the
#              yardstick); when set, velmora-cli against each other tool goes through it instead
#              of the script's own rounds, one run being bench/tree_once.sh (the preparation that
#              the script otherwise leaves out of the time is then inside it, for both commands,
#              and the copies pile up until the pair is done; cold runs end with sync, so cpsync
#              is left out there)
# The first run of each tool on each tree is checked: the same files, bytes, links, modes and
# times as the source (rsync -a and cp -a keep times to the nanosecond on ext4, so all do).
# Goal: velmora-cli -r <= 1.2 x cp -a; peak memory on the small tree <= 64 MiB.
# Run by hand, never from the test suite.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${WORK_DIR:-/var/tmp/velmora-trees}
trees=${TREES:-small large}
modes=${MODES:-warm cold}
tools=${TOOLS:-velmora cp cpsync rsync}
pairs=${PAIRS:-3}
small_files=${SMALL_FILES:-100000}
large_files=${LARGE_FILES:-1000}

cmake --build "$build" --target velmora-cli -j"$(nproc)" >/dev/null
cli=$build/cli/velmora-cli
once=$root/bench/tree_once.sh
for pkg in time rsync; do
    dpkg -s "$pkg" >/dev/null 2>&1 ||
        apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "$pkg" >/dev/null
done
mkdir -p "$work"

# The tree's folder, made when missing: name files min-KiB max-KiB.
tree_dir() {
    case $1 in
        small) echo "$work/small-$small_files" ;;
        large) echo "$work/large-$large_files" ;;
    esac
}
make_tree() {  # name
    local dir files lo hi need avail
    dir=$(tree_dir "$1")
    case $1 in
        small) files=$small_files lo=4 hi=64 ;;
        large) files=$large_files lo=4096 hi=40960 ;;
    esac
    if [ ! -f "$dir.made" ]; then
        # The tree once and its copy, with a tenth more for the folders and the file system.
        need=$((files * (lo + hi) / 2 * 22 / 10))
        avail=$(df -k --output=avail "$work" | tail -n 1)
        if [ "$avail" -lt "$need" ]; then
            echo "$work has $((avail >> 20)) GiB free; the $1 tree of $files files and its copy" \
                "need about $((need >> 20)) GiB: give fewer files (SMALL_FILES / LARGE_FILES)" >&2
            exit 1
        fi
        rm -rf "$dir"
        echo "Making the $1 tree in $dir ..."
        python3 "$root/bench/tree_gen.py" "$dir" "$files" "$lo" "$hi" 1 >"$dir.made.tmp"
        sync
        mv "$dir.made.tmp" "$dir.made"
    fi
    echo "$1 tree: $(cat "$dir.made")"
}

# The same files, bytes, links, modes and times as the source; prints what differs.
same_tree() {  # source copy
    diff -r --no-dereference -q "$1" "$2" || return 1
    # find's listing of each entry's type, mode, size, mtime (ns) and link target
    cmp -s <(cd "$1" && find . -printf '%y %m %s %T@ %l %p\n' | sort) \
        <(cd "$2" && find . -printf '%y %m %s %T@ %l %p\n' | sort) ||
        { echo "modes, times or sizes differ: $1 $2" >&2; return 1; }
}

median_spread() {  # a column of numbers on stdin: "median (min-max)"
    sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

results=$work/results
mkdir -p "$results"
for tree in $trees; do
    make_tree "$tree"
    src=$(tree_dir "$tree")
    for mode in $modes; do
        echo
        echo "== $tree tree, $mode, $pairs rounds"
        [ "$mode" = warm ] && tar -cf - -C "$src" . | cat >/dev/null
        if [ -n "${TIMER:-}" ]; then
            for other in $tools; do
                [ "$other" = velmora ] && continue
                # Cold runs end with sync whatever the tool: cpsync is cp there.
                [ "$mode" = cold ] && [ "$other" = cpsync ] && continue
                echo "-- velmora-cli -r against $other (A = velmora-cli)"
                # shellcheck disable=SC2086
                $TIMER -n "$pairs" --warmup 0 --timeout 3600 \
                    --vs "$once $other $mode $src $work/copy $cli" -- "$once" velmora "$mode" "$src" "$work/copy" "$cli"
                rm -rf "$work/copy" "$work/copy.old" "$work/copy.report.txt"
                sync
            done
            continue
        fi
        : >"$results/$tree-$mode"
        read -ra list <<<"$tools"
        for ((round = 0; round < pairs; round++)); do
            for ((k = 0; k < ${#list[@]}; k++)); do
                tool=${list[$(((k + round) % ${#list[@]}))]}
                read -r wall cpu rss code < <(TIME_ONLY=1 "$once" "$tool" "$mode" "$src" "$work/copy" "$cli")
                [ "$code" = 0 ] || { echo "$tool ended with status $code" >&2; exit 1; }
                if [ "$round" = 0 ] && [ "$mode" = "${modes%% *}" ]; then
                    same_tree "$src" "$work/copy" || { echo "$tool: the copy differs" >&2; exit 1; }
                fi
                echo "$round $tool $wall $cpu $rss" >>"$results/$tree-$mode"
                printf '  round %d  %-8s wall %7.2f s  cpu %7.2f s  peak %7.1f MiB\n' \
                    "$round" "$tool" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
            done
        done
        rm -rf "$work/copy" "$work/copy.old" "$work/copy.report.txt"
        echo "  $tree, $mode: median (min-max) of $pairs"
        for tool in $tools; do
            printf '    %-8s wall %s s  cpu %s s  peak %s MiB\n' "$tool" \
                "$(awk -v t="$tool" '$2 == t { print $3 }' "$results/$tree-$mode" | median_spread)" \
                "$(awk -v t="$tool" '$2 == t { print $4 }' "$results/$tree-$mode" | median_spread)" \
                "$(awk -v t="$tool" '$2 == t { print $5 / 1024 }' "$results/$tree-$mode" | median_spread)"
        done
        for other in $tools; do
            [ "$other" = velmora ] && continue
            case " $tools " in *" velmora "*) ;; *) continue ;; esac
            printf '    velmora-cli / %-7s wall %s   (round by round)\n' "$other" \
                "$(awk -v t="$other" '$2 == "velmora" { v[$1] = $3 } $2 == t { o[$1] = $3 }
                    END { for (r in v) if (r in o) printf "%.3f\n", v[r] / o[r] }' "$results/$tree-$mode" | median_spread)"
        done
    done
done
