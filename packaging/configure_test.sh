#!/usr/bin/env bash
# Configures the source tree in scratch build trees the way a sysop does on a
# machine without the web catalogue's libraries, libiso9660 and GoogleTest
# (everything under /, /usr and /usr/local hidden from CMake's searches, pkg-config's modules
# too), and checks what the configuration says:
#
#   - on defaults it stops, naming libgtest-dev and -DBUILD_TESTING=OFF;
#   - with -DBUILD_TESTING=OFF it succeeds, says in one status line that
#     cdweb is not built and which Debian packages bring what is missing,
#     and chooses RelWithDebInfo;
#   - the same for image drives and libiso9660-dev;
#   - with -DCDORDER_WEB=ON it stops, naming the same packages.
#
#   packaging/configure_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/no-pkg-config"

fail() { echo "configure test: $*" >&2; exit 1; }

# gzip is found where it is: hiding /usr would hide it too.
hidden=("-DCMAKE_IGNORE_PREFIX_PATH=/usr;/;/usr/local" -DGZIP="$(command -v gzip)")
configure() {
  local dir=$1
  shift
  PKG_CONFIG_LIBDIR="$scratch/no-pkg-config" PKG_CONFIG_PATH="" \
    cmake -S "$source" -B "$scratch/$dir" "${hidden[@]}" "$@" >"$scratch/$dir.log" 2>&1
}

if configure defaults; then fail "configured without GoogleTest: $(cat "$scratch/defaults.log")"; fi
grep -q "libgtest-dev" "$scratch/defaults.log" || fail "no libgtest-dev in: $(cat "$scratch/defaults.log")"
grep -q -- "-DBUILD_TESTING=OFF" "$scratch/defaults.log" ||
  fail "no -DBUILD_TESTING=OFF in: $(cat "$scratch/defaults.log")"

configure no-tests -DBUILD_TESTING=OFF || fail "did not configure: $(cat "$scratch/no-tests.log")"
line=$(grep "cdweb is not built" "$scratch/no-tests.log") || fail "no word of cdweb in: $(cat "$scratch/no-tests.log")"
for package in libboost-dev libssl-dev libsqlite3-dev; do
  grep -q -- "$package" <<<"$line" || fail "$package not named in: $line"
done
images=$(grep "Image drives are not built" "$scratch/no-tests.log") ||
  fail "no word of image drives in: $(cat "$scratch/no-tests.log")"
grep -q -- libiso9660-dev <<<"$images" || fail "libiso9660-dev not named in: $images"
grep -q "^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$" "$scratch/no-tests/CMakeCache.txt" ||
  fail "no RelWithDebInfo build type without one given"
grep -q "CDORDER_WEB" "$scratch/no-tests/CMakeCache.txt" || fail "CDORDER_WEB not in the cache"

if configure web -DBUILD_TESTING=OFF -DCDORDER_WEB=ON; then
  fail "configured cdweb without its libraries: $(cat "$scratch/web.log")"
fi
for package in libboost-dev libssl-dev libsqlite3-dev -DCDORDER_WEB=OFF; do
  grep -q -- "$package" "$scratch/web.log" || fail "$package not named in: $(cat "$scratch/web.log")"
done
echo "configure names the missing packages and builds RelWithDebInfo by default"
