#!/bin/sh
# Installs what the build and the tests need on a fresh Debian 12 machine
# (run as root). Quiet and quick when everything is already there.
set -e
PKGS="cmake make g++ python3 python3-pytest libgtest-dev zlib1g-dev libdeflate-dev
      g++-mingw-w64-i686 wine wine32:i386 xvfb xauth zip unzip p7zip-full
      libarchive-tools zopfli osslsigncode clang libclang-rt-14-dev valgrind
      imagemagick time fonts-ipafont-gothic clang-format clang-tidy shellcheck locales"
# The name and text tests run Wine under a Japanese locale (code page 932).
need_locale() { ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; }
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -z "$missing" ]; then
  if need_locale && [ "$(id -u)" = 0 ]; then localedef -i ja_JP -f UTF-8 ja_JP.UTF-8; fi
  exit 0
fi
echo "installing:$missing"
if [ "$(id -u)" != 0 ]; then echo "install-deps: run as root to install$missing" >&2; exit 1; fi
case "$missing" in *i386*) dpkg --add-architecture i386 ;; esac
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086  # a list of package names
apt-get install -y -qq $missing >/dev/null
if need_locale; then localedef -i ja_JP -f UTF-8 ja_JP.UTF-8; fi
