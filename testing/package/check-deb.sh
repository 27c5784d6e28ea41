#!/usr/bin/env bash
# Makes the Debian packages of a build with CPack, unpacks the application's package into a
# scratch root and runs what it installed. usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/vemo_*.deb)
dev=$(ls "$scratch"/out/libvemo-dev_*.deb)
[[ $(dpkg-deb --field "$deb" Depends) == *libqt6widgets6* ]] || { echo "no computed dependencies" >&2; exit 1; }
[[ $(dpkg-deb --contents "$dev") == *VemoConfig.cmake* ]] || { echo "libvemo-dev has no package config" >&2; exit 1; }
[[ $(dpkg-deb --contents "$deb") == *usr/share/applications/org.vemo.Vemo.desktop* ]] ||
  { echo "vemo has no desktop entry" >&2; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"
for program in vemo vemo-screencapture vemo-json vemo-oauth vemo-fetch vemo-dropbox; do
  version=$("$scratch/root/usr/bin/$program" --version)
  echo "$version"
  [[ $version == "$program "* ]] || { echo "$program --version said: $version" >&2; exit 1; }
done
