#!/usr/bin/env bash
# The web catalogue on the bundled sample CD: builds the programs, builds the
# sample catalogue with volscribe in a scratch copy (build/web-sample/run,
# kept between runs, so orders queued stay queued), and starts cdweb there.
# Options are passed to cdweb, for example --port 8081 or --listen 0.0.0.0.
# Ctrl-C stops it.
#
# To serve the orders afterwards with orbmail under the stand-in BBS:
#   cd build/web-sample/run && DOS_DRIVE_X=$PWD/cd \
#     ../bin/vantrel --temp 'temp\' --spool spool -- ../bin/orbmail
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/boost/beast.hpp ] || need+=(libboost-dev)
[ -f /usr/include/openssl/hmac.h ] || need+=(libssl-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi

build=$root/build/web-sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 --target cdweb volscribe vantrel orbmail >/dev/null
run=$build/run
if [ ! -f "$run/CATALOG/SAMPLE1.idx" ]; then
  rm -rf "$run"
  mkdir -p "$run/temp"
  cp -R samples/. "$run"
  (cd "$run" && echo | DOS_DRIVE_X="$run/cd" "$build/bin/volscribe" >/dev/null)
fi
exec "$build/bin/cdweb" "$@" "$run"
