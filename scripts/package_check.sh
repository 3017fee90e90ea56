#!/usr/bin/env bash
# The Debian package as a maintainer and a user meet it; run by hand as root (about half an hour on
# two cores, so never from ./test.sh):
#  1. a clean clone of HEAD built with dpkg-buildpackage -us -uc -b;
#  2. lintian --pedantic on the .deb: no error and no warning;
#  3. a fresh Debian 12 (debootstrap --variant=minbase, from the mirror apt uses here): the package
#     installed, both programs run as an ordinary user (the window on a private Xvfb with openbox,
#     its window class read, screenshots of it and of its About box), then removed and purged.
# Usage: scripts/package_check.sh [OUT_DIR]    (default /tmp/velmora-package)
# OUT_DIR keeps the .deb, the build and lintian logs, and the screenshots.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-/tmp/velmora-package}" && cd "${1:-/tmp/velmora-package}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }
"$repo/scripts/setup.sh" check

# A fixed folder, so that a compiler cache (PATH=/usr/lib/ccache:$PATH) serves a second run.
work=/tmp/velmora-package.work
rm -rf "$work" && mkdir "$work"
root=$work/chroot
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

step "building the package from a clean clone"
git clone -q "$repo" "$work/src/velmora"
(cd "$work/src/velmora" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; fail "dpkg-buildpackage"; }
deb=$(ls "$work"/src/velmora_*_*.deb)
cp "$deb" "$out/"
grep -E -- '-fstack-protector-strong|-D_FORTIFY_SOURCE=2|-z,now' "$out/build.log" >/dev/null ||
  fail "the build did not use Debian's hardening flags"

step "lintian --pedantic"
lintian --pedantic --display-info --show-overrides "$deb" | tee "$out/lintian.txt"
! grep -E '^(E|W): ' "$out/lintian.txt" >/dev/null || fail "lintian reports errors or warnings"

step "a fresh Debian 12 chroot"
mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\(http[^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n1 || true)
[ -n "$mirror" ] ||
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources | head -n1)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$out/debootstrap.log" 2>&1 ||
  fail "debootstrap from $mirror"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
in_root apt-get install -y -qq "/tmp/$(basename "$deb")" >"$out/install.log" 2>&1 ||
  { tail -n 20 "$out/install.log" >&2; fail "apt-get install"; }
echo "packages: $before before, $(in_root dpkg-query -W -f='${Package}\n' | wc -l) after"
for f in /usr/bin/velmora /usr/bin/velmora-cli /usr/share/man/man1/velmora.1.gz \
         /usr/share/man/man1/velmora-cli.1.gz /usr/share/applications/com.quenthar.velmora.desktop \
         /usr/share/doc/velmora/README.md /usr/share/doc/velmora/copyright; do
  [ -f "$root$f" ] || fail "not installed: $f"
done
# The About box's two pages are files of the package.
for target in $(grep -o 'file://[^"]*' "$repo/about/AboutSettings.h"); do
  [ -f "$root${target#file://}" ] || fail "the About box opens ${target#file://}, which is not installed"
done

step "velmora-cli as an ordinary user"
in_root useradd -m user
as_user() {
  chroot "$root" setpriv --reuid=user --regid=user --init-groups -- \
    env -i PATH=/usr/bin:/bin HOME=/home/user LANG=C.UTF-8 "$@"
}
as_user velmora-cli --version
as_user sh -c 'head -c 3000000 /dev/urandom > ~/disc.img'
as_user velmora-cli /home/user/disc.img /home/user/copy.img
as_user velmora-cli --rescue /home/user/disc.img /home/user/rescued.img
as_user cmp /home/user/disc.img /home/user/copy.img
as_user cmp /home/user/disc.img /home/user/rescued.img
as_user cat /home/user/rescued.img.map

step "the window as an ordinary user, on Xvfb with openbox"
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted+=("$root/tmp/.X11-unix")
# The class check of the test suite, on the installed entry; then a look at the window.
cat >"$work/look.sh" <<EOF
#!/usr/bin/env bash
set -eu
sleep 2
xprop -id "\$1" _NET_WM_NAME
import -window root "$out/main.png"
# "关于...": the button's middle, in the window's client area.
xdotool windowactivate --sync "\$1" 2>/dev/null || true
xdotool mousemove --window "\$1" 436 400 click 1
sleep 2
import -window root "$out/about.png"
xdotool key Return
EOF
chmod +x "$work/look.sh"
VELMORA_WINDOW_HOOK=$work/look.sh "$repo/tests/app/under_wm.sh" "$repo/tests/install/window_class.sh" \
  "$root/usr/share/applications/com.quenthar.velmora.desktop" /usr/bin/velmora \
  chroot "$root" setpriv --reuid=user --regid=user --init-groups -- \
  env -i PATH=/usr/bin:/bin HOME=/home/user LANG=C.UTF-8 || fail "the window"

step "remove and purge"
in_root apt-get remove -y -qq velmora >/dev/null
[ ! -e "$root/usr/bin/velmora" ] || fail "velmora left after remove"
# apt no longer knows a package that came from a file once it is removed; dpkg purges it.
in_root dpkg --purge velmora
! in_root dpkg-query -W -f='${db:Status-Status}' velmora 2>/dev/null | grep -qv not-installed ||
  fail "velmora still known to dpkg"
left=$(cd "$root" && find usr etc var/lib/dpkg/info -path '*velmora*' 2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
echo "package check: all passed; in $out: $(cd "$out" && echo *)"
