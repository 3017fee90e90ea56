#!/usr/bin/env bash
# velmora-cli -r on a folder tree of a real damaged device: a read-only mounted file system on a
# loop device over velmora_badfs (see rig.sh, rig_tree).
#
#   tree_test.sh VELMORA_CLI VELMORA_BADFS FS SEED
#
# FS is ext4 (vfat and iso9660 are skipped with their reason: the rig builds ext4 images only,
# and a kernel may lack their drivers). The tree, its bad areas (file data of five files, one
# sector of a directory block, one sector of the inode table) and the kill moments come from SEED.
# The plain copy (sub-blocks of 512 bytes, the device's sector, fill 0) and --rescue, each on a
# fresh mount (nothing cached): every file the mounted file system gives is in the target with
# every good byte, the reported unreadable ranges are exactly its bad sectors (file offsets), a
# rescue's maps mark them "-", every entry the file system does not give is named on stderr with
# the system's reason, none missing; folders, empty folders, links (as links, their text), modes,
# owners and modification times as the mounted tree has them; the exit status 1 (some entry not
# copied). Then a rescue killed (SIGKILL) at moments chosen from SEED and run again with the same
# command until it ends: the same tree and maps as the uninterrupted rescue, and no device range
# of a file's data that an earlier run's maps held rescued is read again.
#
# Exit status 0 all passed, 1 some check failed, 77 the rig cannot run here.
set -uo pipefail
cli=$1
RIG_BADFS=$2
fs=$3
seed=$4
source "$(dirname "$0")/rig.sh"
case $fs in
    ext4) ;;
    vfat | iso9660)
        why="the rig makes ext4 trees only"
        grep -qw "$fs" /proc/filesystems || why="this kernel has no $fs driver"
        echo "$fs tree test skipped: $why"
        exit 77
        ;;
    *) echo "unknown file system $fs" >&2 && exit 2 ;;
esac
if why=$(rig_unavailable); then
    echo "damaged-device tests skipped: $why"
    exit 77
fi

sector=512 readahead=$((4 << 10)) delay=20000
failed=0
rig_init
rig_tree "$seed" || exit 1
truth=$RIG_TMP/truth

expected=$RIG_TMP/expected
# The made tree with its files' bad sectors zeroed: what a copy with fill 0 must hold.
make_expected() {
    cp -a "$RIG_TREE" "$expected"
    local path area pos len
    while IFS=$'\t' read -r path area; do
        read -r pos len <<<"$area"
        dd if=/dev/zero of="$expected/$path" bs=64K count="$len" seek="$pos" iflag=count_bytes \
            oflag=seek_bytes conv=notrunc status=none
    done <"$truth/damaged"
}

# The truth of a fresh mount is the same every time: a rig that changed under the runs would
# make their checks meaningless.
fresh_mount() {
    rig_up "$sector" "$readahead" "$delay" || exit 1
    local before
    before=$(cat "$truth/gone" "$truth/given" 2>/dev/null)
    rig_tree_truth
    if [ -z "$before" ]; then
        make_expected
    else
        check "rig: the mounted tree gives the same entries on every mount" same_text truth \
            "$(cat "$truth/gone" "$truth/given")" "$before"
    fi
}

same_files() {  # every file the mounted tree gives holds its good bytes, and zeros for bad ones
    local type path bad=0
    while read -r type path; do
        [ "$type" = f ] || continue
        cmp -s "$expected/$path" "$1/$path" && continue
        ((bad++ < 5)) && echo "      differs: $path"
    done <"$truth/given"
    ((bad == 0)) || echo "      $bad files differ from the source with their bad sectors zeroed"
    ((bad == 0))
}

reported_ranges() {  # the unreadable ranges of the run's lines, as "PATH<TAB>POS LEN"
    perl -ne 'BEGIN { $root = shift; }
        if (/^[^\t]+\t([^\t]+)\t/) { $src = $1; $src =~ s{^\Q$root\E/}{}; }
        elsif (/^\tunreadable (\d+)-(\d+)$/) { printf "%s\t%d %d\n", $src, $1 - 1, $2 - $1 + 1; }' \
        "$RIG_SRC" "$1" | sort
}

named() {  # the entries stderr names as not read, as "KIND PATH" (rig_tree_truth's "gone")
    perl -ne 'BEGIN { $root = shift; }
        my ($kind, $path) = /^velmora-cli: cannot list folder (.*): [^:]+$/ ? ("folder", $1)
                          : /^velmora-cli: cannot read the status of (.*): [^:]+$/ ? ("status", $1)
                          : /^velmora-cli: cannot open (.*): [^:]+$/ ? ("open", $1) : ();
        next unless $kind;
        $path =~ s{^\Q$root\E/}{};
        print "$kind $path\n";' "$RIG_SRC" "$1" | sort -u
}

maps_bad() {  # every map's areas that are not "+", as "PATH<TAB>POS LEN STATUS"
    local map path
    while IFS= read -r -d '' map; do
        path=${map#"$1/"}
        # An empty file's map holds one empty area: nothing to read.
        map_not_read "$map" | grep -v '^[0-9]* 0 ' | sed "s|^|${path%.map}\t|"
    done < <(find "$1" -name '*.map' -print0) | sort
}

run_tree() {  # run_tree NAME OPTION...: the run on a fresh mount, and its checks
    local name=$1 out=$RIG_TMP/$1.out status start
    shift
    mkdir "$out"
    fresh_mount
    start=$(date +%s%N)
    "$cli" -r "$@" "$RIG_SRC" "$out/" >"$RIG_TMP/$name.stdout" 2>"$RIG_TMP/$name.stderr"
    status=$?
    elapsed_ms=$((($(date +%s%N) - start) / 1000000))
    rig_down
    echo "$name: exit status $status in $elapsed_ms ms, $(rig_fails) failing device reads," \
        "$(wc -l <"$RIG_LOG") device reads"
    grep -v '^velmora-cli: cannot \|is a FIFO: not copied$' "$RIG_TMP/$name.stderr" |
        sed 's/^/      stderr: /' | head -n 5
    check "$name: exit status 1 (some entries not copied)" same_text status "$status" 1
    check "$name: every file the mounted tree gives has every good byte" same_files "$out/STICK"
    check "$name: the reported unreadable ranges are the bad sectors" same_text ranges \
        "$(reported_ranges "$RIG_TMP/$name.stdout")" "$(cat "$truth/damaged")"
    check "$name: every entry the file system does not give is named, with a reason" \
        same_text named "$(named "$RIG_TMP/$name.stderr")" "$(cat "$truth/gone")"
    local fifo
    fifo=$(sed -n 's/^p //p' "$truth/given")
    check "$name: the FIFO is named and not copied" same_text fifo \
        "$(grep -c "^velmora-cli: $RIG_SRC/$fifo is a FIFO: not copied$" "$RIG_TMP/$name.stderr"
           [ -n "$fifo" ] && [ -e "$out/STICK/$fifo" ] && echo copied)" \
        "$([ -n "$fifo" ] && echo 1 || echo 0)"
    check "$name: folders, links, modes, owners and times as the mounted tree has them" \
        same_text listing "$(rig_listing "$out/STICK" "$truth/gone")" \
        "$(grep -v '^p ' "$truth/listing")"
    check "$name: the report is beside the tree and names every hurt entry" report_names \
        "$out/STICK.report.txt"
}

report_names() {
    [ -f "$1" ] || { echo "      no $1" && return 1; }
    local path missing=0
    while IFS= read -r path; do
        grep -qF "$path" "$1" || { ((missing++ < 5)) && echo "      not in the report: $path"; }
    done < <(cut -f1 "$truth/damaged" | sort -u; sed 's/^[a-z]* //' "$truth/gone")
    ((missing == 0))
}

run_tree plain --sub-block "$sector" --fill 0
whole=$(($(grep -c '^f ' "$truth/given") - $(cut -f1 "$truth/damaged" | sort -u | wc -l)))
echo "seed $seed: $(find "$RIG_TREE" -type f | wc -l) files in $(find "$RIG_TREE" -type d | wc -l)" \
    "folders; the mounted tree gives $(grep -c '^f ' "$truth/given") files:" \
    "$whole whole, $(cut -f1 "$truth/damaged" | sort -u | wc -l) damaged;" \
    "$(wc -l <"$truth/gone") entries it does not give"
run_tree rescue --rescue --sub-block "$sector"
rescue_ms=$elapsed_ms
check "rescue: the maps' bad areas are the bad sectors" same_text maps \
    "$(maps_bad "$RIG_TMP/rescue.out/STICK.maps")" "$(sed 's/$/ -/' "$truth/damaged")"

# The same rescue killed at moments chosen from the seed, then run again until it ends. After
# each kill the maps say what is rescued; the device reads of the runs after it must not cover
# any of that in a file's data. The file system's own blocks are read again as it needs them.
fresh_mount
out=$RIG_TMP/killed.out
mkdir "$out"
RANDOM=$seed
kills=0 runs=0 ms=0 snapshots=()
while :; do
    rig_drop_caches
    "$cli" -r --rescue --sub-block "$sector" "$RIG_SRC" "$out/" >"$RIG_TMP/killed.$runs.stdout" \
        2>"$RIG_TMP/killed.$runs.stderr" &
    pid=$!
    runs=$((runs + 1))
    if ((kills < 4)); then
        # The first two in the first pass, the good areas, as far as the seed has it.
        ms=$(((kills < 2 ? 1 + RANDOM % 15 : 5 + RANDOM % 40) * rescue_ms / 100))
        sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))"
        if kill -KILL "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null
            kills=$((kills + 1))
            snapshots+=("$RIG_TMP/maps.$kills $(wc -l <"$RIG_LOG")")
            cp -a "$out/STICK.maps" "$RIG_TMP/maps.$kills" 2>/dev/null || mkdir "$RIG_TMP/maps.$kills"
            continue
        fi
    fi
    wait "$pid"
    status=$?
    break
done
blocks=$RIG_TMP/blocks
while read -r type path; do
    [ "$type" = f ] && echo "blocks \"/STICK/$path\""
done <"$truth/given" >"$RIG_TMP/blocks.cmds"
debugfs -f "$RIG_TMP/blocks.cmds" "$RIG_IMAGE" 2>/dev/null >"$blocks"
rig_down
echo "killed: $kills kills (SIGKILL), $runs runs, the last exit status $status"

read_again() {  # the device reads after each kill that cover what its maps held rescued
    local snap again=0 n
    for snap in "${snapshots[@]}"; do
        n=$(perl -e '
            my ($blocks, $maps, $log, $from) = @ARGV;
            my %blocks; my $path;
            open(my $b, "<", $blocks) or die;
            while (<$b>) {
                if (/^debugfs: blocks "\/STICK\/(.*)"$/) { $path = $1; }
                elsif (defined $path) { $blocks{$path} = [split]; undef $path; }
            }
            my @rescued;  # device ranges [pos, end) of rescued bytes
            for my $map (split /\0/, `find "$maps" -name "*.map" -print0`) {
                (my $p = substr($map, length($maps) + 1)) =~ s/\.map$//;
                my $bl = $blocks{$p} or next;
                open(my $m, "<", $map) or next;
                my $in = 0;
                while (<$m>) {
                    if (/^#\s+pos\s+size/) { $in = 1; next; }
                    next unless $in && /^(0x[0-9a-fA-F]+)\s+(0x[0-9a-fA-F]+)\s+(\S)/ && $3 eq "+";
                    my ($pos, $end) = (hex $1, hex($1) + hex($2));
                    for (my $o = $pos; $o < $end; ) {
                        my $next = ($o >> 12 << 12) + 4096;
                        $next = $end if $next > $end;
                        my $d = $bl->[$o >> 12] * 4096 + ($o & 4095);
                        push @rescued, [$d, $d + $next - $o];
                        $o = $next;
                    }
                }
            }
            open(my $l, "<", $log) or die;
            my ($n, $line) = (0, 0);
            while (<$l>) {
                next if ++$line <= $from;
                my ($pos, $size, $how) = split;
                next unless $how eq "ok";
                for my $r (@rescued) {
                    if ($r->[0] < $pos + $size && $r->[1] > $pos) { $n++; last; }
                }
            }
            my $bytes = 0;
            $bytes += $_->[1] - $_->[0] for @rescued;
            print "$n $bytes\n";' "$blocks" ${snap% *} "$RIG_LOG" "${snap##* }")
        echo "      kill ${snap% *}: ${n#* } bytes of file data rescued before it," \
            "${n% *} device reads of them after it"
        again=$((again + ${n% *}))
    done
    ((again == 0))
}
check "killed: killed twice or more before it ended" test "$kills" -ge 2
check "killed: the last run ends with exit status 1" same_text status "$status" 1
check "killed: the same tree as the uninterrupted rescue" diff -r --no-dereference \
    "$RIG_TMP/rescue.out/STICK" "$out/STICK"
check "killed: the same modes, owners and times" same_text listing \
    "$(rig_listing "$out/STICK" "$truth/gone")" \
    "$(rig_listing "$RIG_TMP/rescue.out/STICK" "$truth/gone")"
check "killed: the same maps" same_text maps "$(maps_bad "$out/STICK.maps")" \
    "$(maps_bad "$RIG_TMP/rescue.out/STICK.maps")"
check "killed: no rescued byte of a file read again after a kill" read_again
exit $failed
