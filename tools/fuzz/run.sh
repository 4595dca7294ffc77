#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer on every library, the index engine's asserts
# kept) and runs each one for the given number of seconds, starting from its
# seed corpus.
#
#   tools/fuzz/run.sh [seconds-per-target] [build-dir] [target...]
#
# Defaults: 60 seconds, build/fuzz, every target. The committed seeds under
# tools/fuzz/corpus/<target> are copied into <build-dir>/corpus/<target>,
# which grows as the fuzzer finds new inputs; an input that breaks a target
# lands in <build-dir>/artifacts/<target>. Prints one line per target with
# its executions and the outcome, and exits 1 when any target failed. Exits
# 77 (skipped) when clang++ with libFuzzer is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
build=${2:-$root/build/fuzz}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(cdrom_cfg_fuzz area_list_fuzz listing_fuzz request_fuzz
                                     index_fuzz dat_record_fuzz task_fuzz spool_fuzz area_titles_fuzz
                                     image_fuzz archive_fuzz)

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz: clang++ not installed; skipped"
  exit 77
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz: clang++ cannot link libFuzzer (libclang-rt-dev missing); skipped"
  exit 77
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCDORDER_FUZZ=ON \
  -DCDORDER_SANITIZE=ON -DCDORDER_ASSERT=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log"; exit 1; }

# Short inputs keep the pace up; the readers take lines of at most 1048
# characters, so 4 KiB covers several lines of every kind (an index needs a
# few blocks of 512). A DIRS.TXT is a whole area list written and read back,
# and every line of a queue a mail composed, so they get 2 KiB: the longest
# line and a few more, or dozens of entries. A listing is a whole build: it
# gets 3 KiB, enough for a description longer than a record holds (2048).
max_len() {
  case $1 in
    index_fuzz) echo 8192 ;;
    listing_fuzz) echo 3072 ;;
    area_titles_fuzz|request_fuzz) echo 2048 ;;
    task_fuzz) echo 6144 ;;
    spool_fuzz) echo 8316 ;;
    image_fuzz) echo 49152 ;;  # the seed image: 22 sectors of 2048
    archive_fuzz) echo 8192 ;;  # a few members, a description past its bound
    *) echo 4096 ;;
  esac
}

failed=0
printf '%-18s %12s %8s  %s\n' target executions seconds outcome
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  [ -d "$here/corpus/$t" ] && cp -n "$here/corpus/$t"/* "$corpus"/ 2>/dev/null
  log=$build/$t.log
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    outcome=ok
  else
    outcome="FAILED (status $rc; see $log and $artifacts)"
    failed=1
  fi
  printf '%-18s %12s %8s  %s\n' "$t" "${execs:-?}" "${took:-$seconds}" "$outcome"
done
exit $failed
