#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what a desktop needs of it: every file in its
# place, the desktop entry and the AppStream metainfo valid, the bus service naming the installed
# program. usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/vemo bin/vemo-screencapture bin/vemo-json bin/vemo-oauth bin/vemo-fetch bin/vemo-dropbox \
            share/applications/org.vemo.Vemo.desktop share/metainfo/org.vemo.Vemo.metainfo.xml \
            share/icons/hicolor/scalable/apps/org.vemo.Vemo.svg \
            share/icons/hicolor/symbolic/apps/org.vemo.Vemo-symbolic.svg \
            share/dbus-1/services/org.vemo.Vemo.service \
            share/man/man1/vemo.1 share/man/man1/vemo-screencapture.1 share/man/man1/vemo-json.1 \
            share/man/man1/vemo-oauth.1 share/man/man1/vemo-fetch.1 share/man/man1/vemo-dropbox.1 share/org.vemo.Vemo/oauthAutoConfig.json; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
desktop-file-validate "$prefix/share/applications/org.vemo.Vemo.desktop"
grep -q '^Exec=vemo capture$' "$prefix/share/applications/org.vemo.Vemo.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.vemo.Vemo.metainfo.xml" >/dev/null
grep -qx "Exec=.*/bin/vemo" "$prefix/share/dbus-1/services/org.vemo.Vemo.service"
for page in "$prefix"/share/man/man1/*.1; do
  man -l -Tutf8 "$page" >/dev/null 2>"$scratch/man.err"
  if [ -s "$scratch/man.err" ]; then echo "$page:" >&2; cat "$scratch/man.err" >&2; exit 1; fi
done
echo "installed and valid"
