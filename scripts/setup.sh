#!/usr/bin/env bash
# Installs the Debian packages that the build, the Debian package (debian/control's Build-Depends,
# lintian, and debootstrap for scripts/package_check.sh), the tests and the screenshots need, when
# missing.
set -euo pipefail
packages=(qt6-base-dev qt6-translations-l10n libqt6svg6 cmake g++ libgtest-dev fonts-noto-cjk gddrescue
          desktop-file-utils appstream man-db locales xvfb openbox x11-utils xdotool imagemagick
          libfuse3-dev fuse3 pkgconf e2fsprogs util-linux fdisk debhelper dpkg-dev lintian debootstrap
          clang-format git)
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
