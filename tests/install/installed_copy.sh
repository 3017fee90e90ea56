#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the installed copy as an ordinary user: the
# files a desktop needs, the manual pages, velmora-cli, the window matching its menu entry and the
# windows finding their settings in the user's folder; then the same window test from the build
# folder, where nothing may have changed.
# Usage: installed_copy.sh BUILD_DIR WINDOW_TEST
set -euo pipefail
build=$1
window_test=$2

scratch=$(mktemp -d /tmp/velmora-installed.XXXXXX)
trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
prefix=$scratch/prefix
home=$scratch/home
mkdir "$home"

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/velmora bin/velmora-cli share/applications/com.quenthar.velmora.desktop \
         share/metainfo/com.quenthar.velmora.metainfo.xml \
         share/icons/hicolor/scalable/apps/velmora.svg share/man/man1/velmora.1.gz \
         share/man/man1/velmora-cli.1.gz share/doc/velmora/README.md; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
desktop-file-validate "$prefix/share/applications/com.quenthar.velmora.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.quenthar.velmora.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
# The window test runs beside the installed programs, so it sees their folder as they do.
cp "$window_test" "$prefix/bin/"
chmod -R a-w "$prefix"

# An ordinary user with nothing but a scratch home.
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  as_user=()
fi
user_env=(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen
          QTEST_FUNCTION_TIMEOUT=60000)
as_user() { "${as_user[@]}" "${user_env[@]}" "$@"; }

# The manual page, as man finds it under the prefix.
page=$(as_user man -M "$prefix/share/man" velmora-cli 2>/dev/null) || fail "man velmora-cli"
for part in SYNOPSIS OPTIONS "EXIT STATUS" "MAP FILES" EXAMPLES --resume --progress-file; do
  grep -q -- "$part" <<<"$page" || fail "manual page lacks $part"
done

page=$(as_user man -M "$prefix/share/man" velmora 2>/dev/null) || fail "man velmora"
for part in SYNOPSIS FILES velmora-cli --rescue setting.ini; do
  grep -q -- "$part" <<<"$page" || fail "manual page velmora lacks $part"
done

# The window, started as the menu entry starts it, has the class the entry names.
"$(dirname "$0")/../app/under_wm.sh" "$(dirname "$0")/window_class.sh" \
  "$prefix/share/applications/com.quenthar.velmora.desktop" "$prefix/bin/velmora" \
  "${as_user[@]}" "${user_env[@]}" || fail "window class"

[ "$(as_user "$prefix/bin/velmora-cli" --version)" = "velmora-cli 1.0" ] || fail "velmora-cli --version"

# The installed velmora-cli finds its file-system module in the installed tree.
as_user mkdir -p "$home/fs/tree"
as_user sh -c "echo hello > '$home/fs/tree/a.txt'"
as_user /sbin/mkfs.ext4 -q -d "$home/fs/tree" "$home/fs/disk.img" 4M >/dev/null 2>&1 ||
  fail "mkfs.ext4"
printf '0x00000000     +\n0x00000000  0x00400000  +\n' | as_user tee "$home/fs/disk.img.map" >/dev/null
files=$(as_user "$prefix/bin/velmora-cli" --files "$home/fs/disk.img" 2>&1) ||
  fail "installed velmora-cli --files: $files"
grep -q '^file system 1: ext4 at byte 0' <<<"$files" || fail "installed velmora-cli --files: $files"
as_user rm -rf "$home/fs"

# velmora-cli takes its defaults from the user's settings: a range of bytes 3 to 5.
as_user mkdir -p "$home/.config/velmora" "$home/work"
printf 'Ranged\r\nRangeFrom=3\r\nRangeTo=5\r\n' | as_user tee "$home/.config/velmora/setting.ini" >/dev/null
printf abcdefgh | as_user tee "$home/work/src" >/dev/null
as_user "$prefix/bin/velmora-cli" "$home/work/src" "$home/work/dst" >/dev/null || fail "velmora-cli copy"
[ "$(cat "$home/work/dst")" = cde ] || fail "velmora-cli did not apply ~/.config/velmora/setting.ini"
# ... and from $XDG_CONFIG_HOME when that is set.
as_user mkdir -p "$home/xdg/velmora"
printf 'Ranged\r\nRangeFrom=2\r\nRangeTo=2\r\n' | as_user tee "$home/xdg/velmora/setting.ini" >/dev/null
as_user env XDG_CONFIG_HOME="$home/xdg" "$prefix/bin/velmora-cli" "$home/work/src" "$home/work/dst2" \
  >/dev/null || fail "velmora-cli copy with XDG_CONFIG_HOME"
[ "$(cat "$home/work/dst2")" = b ] || fail "velmora-cli did not apply \$XDG_CONFIG_HOME/velmora/setting.ini"

# The windows: settings saved and loaded in a configuration folder that does not exist yet.
as_user env XDG_CONFIG_HOME="$home/config" VELMORA_EXPECT=installed \
  "$prefix/bin/$(basename "$window_test")" || fail "installed windows"
[ -f "$home/config/velmora/setting.ini" ] || fail "no settings in \$XDG_CONFIG_HOME/velmora"
# Without XDG_CONFIG_HOME, ~/.config.
as_user rm -rf "$home/.config"
as_user env VELMORA_EXPECT=installed "$prefix/bin/$(basename "$window_test")" || fail "installed windows"
[ -f "$home/.config/velmora/setting.ini" ] || fail "no settings in ~/.config/velmora"
[ ! -e "$prefix/bin/setting.ini" ] || fail "settings written beside the installed program"

# Run from its own (writable) folder, everything stays beside the executable.
env VELMORA_EXPECT=own-folder HOME="$home" QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=60000 \
  "$window_test" || fail "windows run from the build folder"
echo "installed copy: all checks passed"
