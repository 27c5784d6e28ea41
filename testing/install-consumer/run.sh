#!/usr/bin/env bash
# Installs a build of Vemo into a scratch prefix, then configures, builds and runs the consumer
# project beside this script against that prefix alone. Usage: run.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in lib/cmake/Vemo/VemoConfig.cmake include/vemo/json/DBJsonParser.h include/vemo/core/EventLoop.h; do
  [ -e "$scratch/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
cmake -S "$here" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/build" >/dev/null
output=$("$scratch/build/consumer")
echo "$output"
[ "$output" = "parsed ZlyI//UTfUfs+Lfpjpl5p0EsNbs=" ]
