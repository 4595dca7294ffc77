#!/usr/bin/env bash
# Shows that the engine writes the same index files and works its buffer pool
# in the same order: builds the benchmark's 200,000-key indexes (index_bytes)
# and the sample CD's catalogue (volscribe, as run-sample.sh does), and prints
# the sha256 of every file with index_bytes's pool-trace digests (its
# builds, and its lookups of every key in the random and the sorted index).
# The catalogue's .dat is left out: its records carry the time of the build.
# index_bytes's gets per call go to standard error, outside the figures: a
# get of a block already in the pool transfers nothing, so that number may
# change while the figures stay the same.
#
#   tools/indexbytes/check.sh [FIGURES]
#
# With FIGURES naming an existing file, the output is compared with it and the
# script fails on any difference; a FIGURES that does not exist is written.
# Record the figures before a change to the engine, compare after it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$root/build/indexbytes
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target index_bytes volscribe >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  "$build/bin/index_bytes" "$work"
  (cd "$work" && sha256sum random.idx sorted.idx churn.idx)
  mkdir "$work/sample"
  cp -R samples/. "$work/sample"
  (cd "$work/sample" && echo | DOS_DRIVE_X="$work/sample/cd" "$build/bin/volscribe" >/dev/null 2>&1 &&
    sha256sum CATALOG/*.idx CATALOG/*.dir)
} >"$work/figures"

cat "$work/figures"
if [ $# -ge 1 ]; then
  if [ -f "$1" ]; then
    if diff -u "$1" "$work/figures"; then echo "check.sh: the same as $1"; else
      echo "check.sh: differs from $1" >&2
      exit 1
    fi
  else
    cp "$work/figures" "$1"
    echo "check.sh: figures written to $1"
  fi
fi
