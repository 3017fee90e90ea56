#!/usr/bin/env bash
# velmora-cli --rescue on a damaged device whose drive stops answering: velmora_badfs holds the
# read of one block for 60 s (see rig.sh). The rescue must say so on stderr once the read has hung
# for the --hang-notice time, keep the map on disk no older than its save interval (10 s) while
# the read hangs, holding every byte read before it, and on Ctrl+C end at once (well within the
# hold), with the status of a stop, the map saved as stopped, and nothing written after that
# once the held read returns. A second run of the same command then goes on from that map:
# nothing before the hang is read again, and the target is the source (with --reopen-on-error,
# which opens the device anew after each failing read).
#
#   hang_test.sh VELMORA_CLI VELMORA_BADFS
#
# Exit status 0 all passed, 1 some check failed, 77 the rig cannot run here.
set -uo pipefail
cli=$1
RIG_BADFS=$2
source "$(dirname "$0")/rig.sh"
if why=$(rig_unavailable); then
    echo "damaged-device tests skipped: $why"
    exit 77
fi

failed=0
rig_init
size=$((8 << 20)) held=$((5 << 20)) interval=10
rig_source device "$size" 1048576+4096
# The hold ends after 60 s by itself; the rig's teardown and its guard end it sooner, however this
# script ends.
RIG_HOLD=$held+4096:60000 rig_up 512 $((128 << 10)) || exit 1
expected=$RIG_TMP/expected
rig_bad_sectors 512 1048576+4096 | rig_expected "$expected"
target=$RIG_TMP/image map=$RIG_TMP/image.map
out=$RIG_TMP/out err=$RIG_TMP/err

"$cli" --rescue --hang-notice 2 "$RIG_DEV" "$target" >"$out" 2>"$err" 9>&- &
pid=$!
check "the read at $held is held" rig_wait_held 30
started=$(date +%s.%N)

notice() {
    local tries=100
    until grep -q "device not responding for [0-9]* s at $held" "$err"; do
        (((tries -= 1) > 0)) || { echo "      stderr: $(cat "$err")"; return 1; }
        sleep 0.1
    done
}
check "a line says the device is not responding, with the read's position" notice

# Past the save interval, twice over: the map saved before the hang is that old by now.
sleep $((interval + 3))
map_age() { echo $(($(date +%s) - $(stat -c %Y "$map"))); }
check "during the hang the map on disk is no older than its save interval ($(map_age) s)" \
    test "$(map_age)" -le $((interval + 1))
# The first pass met the bad sector at 1 MiB and jumped a 64 KiB cluster past the one it failed
# in; every other byte before the held read is read, in the map and on the target.
skipped_end=$((1048576 + 131072))
holds_read() {
    local areas
    areas=$(map_not_read "$map" | awk -v h="$held" -v s="$skipped_end" \
        '$1 < h && ($1 < 1048576 || $1 + $2 > s)')
    [ -z "$areas" ] && cmp -s -n 1048576 "$target" "$expected" &&
        cmp -s -i "$skipped_end" -n $((held - skipped_end)) "$target" "$expected" && return 0
    echo "      not read before the hold: ${areas:-none}; target: $(cmp -n "$held" "$target" \
        "$expected" 2>&1)"
    return 1
}
check "the map holds every byte read before the hang, and the target has them" holds_read

# Not a terminal: a line as the hang begins and each time it has doubled, not one per look.
doubling() {
    local seconds
    seconds=$(sed -n "s/^velmora-cli: device not responding for \([0-9]*\) s at $held\$/\1/p" \
        "$err" | tr '\n' ' ')
    [ "$seconds" = "2 4 8 " ] && return 0
    echo "      the lines' seconds: $seconds"
    return 1
}
check "the notice is told again each time the hang has doubled" doubling

child=$(ps -o pid= --ppid "$pid" | tr -d ' ')
kill -INT "$pid"
stopped_at=$(date +%s.%N)
wait "$pid"
status=$?
took=$(echo "$(date +%s.%N) - $stopped_at" | bc)
check "Ctrl+C during the hang ends the run at once (took $took s)" \
    test "$(echo "$took < 3" | bc)" = 1
check "with the status of a stop (got $status)" test "$status" = 1
told_stopped() {
    grep -q "^用户停止	$RIG_DEV	$target\$" "$out" && return 0
    echo "      stdout: $(cat "$out")"
    return 1
}
check "the row is told stopped" told_stopped
check "the hold was still on when it ended" \
    test "$(echo "$(date +%s.%N) - $started < 50" | bc)" = 1
mapsum=$(md5sum <"$map") targetsum=$(md5sum <"$target")
check "the map is saved at the stop ($(map_age) s old)" test "$(map_age)" -le 1
check "and still holds what was read" holds_read

# The held read returns: the run it belonged to writes nothing more, and is gone.
rig_release
gone() {
    local tries=100
    while [ -n "$child" ] && kill -0 "$child" 2>/dev/null; do
        (((tries -= 1) > 0)) || { echo "      the reader $child is still there"; return 1; }
        sleep 0.1
    done
}
check "once the held read returns, the reader left behind ends" gone
check "and has written neither map nor target after the stop" \
    test "$(md5sum <"$map") $(md5sum <"$target")" = "$mapsum $targetsum"

: >"$RIG_LOG"
# With the source opened anew after each failing read, as a drive that needs it would have it.
"$cli" --rescue --hang-notice 2 --reopen-on-error "$RIG_DEV" "$target" >"$out" 2>"$err" 9>&-
status=$?
check "the second run finishes (status $status, 3: some bytes unreadable)" test "$status" = 3
read_again() {
    local again
    again=$(awk -v h="$held" -v s="$skipped_end" '$1 + $2 <= 1048576 || ($1 >= s && $1 + $2 <= h)' \
        "$RIG_LOG")
    [ -z "$again" ] && return 0
    echo "      read again: $(echo "$again" | head -n 5 | tr '\n' ' ')"
    return 1
}
check "it does not read again what the first run read before the hang" read_again
check "the target is the source with its bad sector zeroed" cmp -s "$target" "$expected"
exit $failed
