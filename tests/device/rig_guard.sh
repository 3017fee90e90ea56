#!/usr/bin/env bash
# Releases what a damaged-device rig set up once the script that set it up is gone, however it
# ended: a failed test, Ctrl+C, or a kill -9 from a test runner's time limit, which no trap sees.
#
# Reads lines from stdin, the read end of a FIFO that only the rig's script holds open:
#   add loop /dev/loopN | add mount DIR | add dir DIR   something to release later
#   add release FILE                                     a FUSE device's holds, ended by FILE
#   drop ITEM...                                         released by the script itself
# At end of input it releases what is left, newest first (a mount before the loop device under
# it, that loop device before the FUSE mount that serves its backing file), then the folders.
trap '' INT TERM HUP
items=()
while read -r verb item; do
    case $verb in
        add) items+=("$item") ;;
        drop)
            for i in "${!items[@]}"; do
                [ "${items[i]}" = "$item" ] && unset 'items[i]'
            done
            items=("${items[@]}")
            ;;
    esac
done
for ((i = ${#items[@]} - 1; i >= 0; i--)); do
    read -r kind path <<<"${items[i]}"
    case $kind in
        release) : >"$path" ;;
        loop) losetup -d "$path" ;;
        mount) umount "$path" || umount -l "$path" ;;
        dir) rm -rf --one-file-system "$path" ;;
    esac
done >/dev/null 2>&1
exit 0
