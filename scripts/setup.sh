#!/usr/bin/env bash
# Installs the Debian packages that are missing for one use of this folder:
#   setup.sh package   what dpkg-buildpackage needs: debian/control's Build-Depends and the tools
#   setup.sh run       what ./run.sh needs: the build with its unit tests' library, and what the
#                      windows need to show (the CJK font, the SVG icon support)
#   setup.sh test      what ./test.sh needs: the above, and the tests' tools (a private X server and
#                      window manager, FUSE and loop devices, file system tools, GNU ddrescue...)
#   setup.sh check     what scripts/package_check.sh needs: the above, lintian and debootstrap
set -euo pipefail
package=(build-essential debhelper dpkg-dev cmake qt6-base-dev libtsk-dev pkgconf)
run=("${package[@]}" libgtest-dev pkgconf fonts-noto-cjk libqt6svg6 qt6-translations-l10n)
test=("${run[@]}" gddrescue desktop-file-utils appstream man-db locales xvfb openbox x11-utils
      xdotool imagemagick libfuse3-dev fuse3 e2fsprogs util-linux fdisk clang-format git
      dosfstools mtools genisoimage ntfs-3g)
# The damaged-device tests of files read from a rescue: the peer pipeline and their truth.
test+=(xorriso python3)
check=("${test[@]}" lintian debootstrap)
case "${1:-run}" in
  package) packages=("${package[@]}") ;;
  run) packages=("${run[@]}") ;;
  test) packages=("${test[@]}") ;;
  check) packages=("${check[@]}") ;;
  *) echo "usage: $0 [package|run|test|check]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run as root, or install them with apt-get." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq -o DPkg::Lock::Timeout=300
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
