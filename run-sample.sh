#!/usr/bin/env bash
# The main job on the bundled sample data: builds the catalogue of the sample
# CD-ROM with volscribe, as an operator would, then lists and checks the index
# it wrote.
#
# The sample CD (samples/cd) stands in for the disc in drive X: (DOS_DRIVE_X).
# Everything runs in a scratch copy, build/sample/run, so samples/ stays as
# it is; the catalogue built there (CATALOG/SAMPLE1.dat and .idx) is left
# for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev googletest)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi

build=$root/build/sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2 --target volscribe idxcheck >/dev/null
bin=$build/bin

run=$build/run
rm -rf "$run"
mkdir -p "$run"
cp -R samples/. "$run"
cd "$run"
export DOS_DRIVE_X=$run/cd

echo "== volscribe (the operator presses Enter when asked for the disc)"
echo | "$bin/volscribe"

echo
echo "== idxcheck --list CATALOG/SAMPLE1.idx (key, tab, position in SAMPLE1.dat)"
"$bin/idxcheck" --list CATALOG/SAMPLE1.idx

echo
echo "== idxcheck CATALOG/SAMPLE1.idx"
"$bin/idxcheck" CATALOG/SAMPLE1.idx

echo
echo "Catalogue written to $run/CATALOG"
