#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: an optimised build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, a ThreadSanitizer build (C++ tests only),
# and the fuzz targets, each for a bounded time.
#   scripts/test.sh            all four
#   scripts/test.sh release    the optimised build only
#   scripts/test.sh sanitize   the ASan + UBSan build only
#   scripts/test.sh tsan       the ThreadSanitizer build only
#   scripts/test.sh fuzz       the fuzz targets only: QUORVEL_FUZZ_SECONDS each (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
which_builds=${1:-all}
case $which_builds in
  all | release | sanitize | tsan | fuzz) ;;
  *) echo "usage: $0 [release|sanitize|tsan|fuzz]" >&2; exit 2 ;;
esac

scripts/install_deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --timeout 600
}

wanted() {
  [[ $which_builds == all || $which_builds == "$1" ]]
}

# Runs one fuzz target over its committed seeds and the corpus it grew before, for
# QUORVEL_FUZZ_SECONDS; new inputs go to build-fuzz/corpus/<name>, a crash input to
# build-fuzz/artifacts/<name>/. The output goes to build-fuzz/logs/<name>.log.
run_fuzz_target() {
  local name=$1
  local launcher=() options=()
  # The decoders take their type from a sample they send themselves over "lo".
  [[ $name == *_decode ]] && launcher=(tests/driver/peer/private_loopback.sh)
  [[ $name == *_decode || $name == json_to_string ]] || options+=(-dict=tests/fuzz/json.dict)
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name" build-fuzz/logs
  if "${launcher[@]}" "build-fuzz/tests/fuzz/fuzz_$name" "${options[@]}" \
      -max_total_time="${QUORVEL_FUZZ_SECONDS:-30}" -timeout=10 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$name/" \
      "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" >"build-fuzz/logs/$name.log" 2>&1; then
    echo "fuzz_$name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "build-fuzz/logs/$name.log" | tail -1)"
  else
    tail -n 60 "build-fuzz/logs/$name.log"
    echo "fuzz_$name FAILED: the input is in build-fuzz/artifacts/$name/"
    return 1
  fi
}

if wanted release; then
  build_and_test build -DCMAKE_BUILD_TYPE=Release
fi
if wanted sanitize; then
  (
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_BENCH=OFF
  )
fi
if wanted tsan; then
  (
    export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/tsan.supp print_suppressions=0 second_deadlock_stack=1"
    build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON -DQUORVEL_BUILD_BENCH=OFF
  )
fi
if wanted fuzz; then
  (
    export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON
    cmake --build build-fuzz --target quorvel_fuzz -j"$jobs"
    # One target per core at a time: each is a single process.
    passed=0 failed=0 running=0
    finish_one() {
      if wait -n; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
      running=$((running - 1))
    }
    for seeds in tests/fuzz/corpus/*/; do
      ((running < jobs)) || finish_one
      run_fuzz_target "$(basename "$seeds")" &
      running=$((running + 1))
    done
    while ((running > 0)); do finish_one; done
    echo "fuzz: $passed passed, $failed failed"
    ((failed == 0))
  )
fi
