#!/usr/bin/env bash
# Builds the whole tree twice (plain, and under AddressSanitizer and
# UndefinedBehaviorSanitizer), with warnings as errors, and runs every test
# in both builds.
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev googletest)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
# The web catalogue (cdweb) alone links an HTTP library (Boost.Beast),
# OpenSSL's libcrypto, SQLite and libarchive (what an archive on an online
# disc holds); its tests talk to it with cpp-httplib's client.
[ -f /usr/include/boost/beast.hpp ] || need+=(libboost-dev)
[ -f /usr/include/archive.h ] || need+=(libarchive-dev)
[ -f /usr/include/openssl/hmac.h ] || need+=(libssl-dev)
[ -f /usr/include/httplib.h ] || need+=(libcpp-httplib-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
# Image drives read ISO 9660 images with libiso9660.
[ -f /usr/include/cdio/iso9660.h ] || need+=(libiso9660-dev)
# The engine's benchmark compares it with LMDB.
[ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
install() {
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "$@"
}
if [ ${#need[@]} -gt 0 ]; then install "${need[@]}"; fi

# clang with libFuzzer runs the short fuzz pass; strace watches the paths the
# mailer opens; python3 and Chromium run the web catalogue's browser test,
# nginx its test behind the shipped site file; xorriso makes the ISO 9660
# images of the image drive tests.
# Their tests are skipped, not failed, where these cannot be had.
optional=()
command -v clang++ >/dev/null || optional+=(clang)
command -v strace >/dev/null || optional+=(strace)
command -v xorriso >/dev/null || optional+=(xorriso)
command -v python3 >/dev/null || optional+=(python3)
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || optional+=(chromium)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || optional+=(nginx)
if [ ${#optional[@]} -gt 0 ]; then install "${optional[@]}" || echo "test.sh: could not install ${optional[*]}" >&2; fi
if command -v clang++ >/dev/null; then
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  if ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    major=$(clang++ -dumpversion | cut -d. -f1)
    install "libclang-rt-$major-dev" || echo "test.sh: could not install libclang-rt-$major-dev" >&2
  fi
  rm -rf "$probe"
fi

jobs=$(nproc 2>/dev/null || echo 2)
for variant in plain sanitize; do
  dir=build/$variant
  san=OFF
  bench=ON
  [ $variant = sanitize ] && san=ON && bench=OFF
  # The sanitizer build also keeps the engine's invariant asserts. The plain
  # build also builds every benchmark (none is run), so that none stops
  # building unseen.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCDORDER_SANITIZE=$san -DCDORDER_ASSERT=$san \
    -DCDORDER_WERROR=ON -DCDORDER_BENCH=$bench >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
echo "all tests passed in both builds"
