#!/usr/bin/env bash
# Installs what is missing, builds the plain, the AddressSanitizer+UndefinedBehaviorSanitizer
# and the ThreadSanitizer trees, and runs the test suite in each (ThreadSanitizer: the tests
# labelled "threaded"), then runs the libFuzzer targets for a bounded time. Exits non-zero
# when any build, test or fuzz run fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0
passed_total=0
failed_total=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
run() {
    local name=$1 dir=$2 label=$3
    shift 3
    echo "== $name: build"
    bash scripts/build.sh "$dir" "$@"
    echo "== $name: test"
    local args=(--test-dir "$dir" --output-on-failure -j "$jobs")
    if [ -n "$label" ]; then args+=(-L "$label"); fi
    if ! ctest "${args[@]}" | tee "$summary"; then
        echo "== $name: FAILED"
        status=1
    fi
    # "100% tests passed, 0 tests failed out of 719"
    local line failed total
    line=$(grep -E 'tests failed out of [0-9]+' "$summary" | tail -n 1 || true)
    if [ -n "$line" ]; then
        failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        passed_total=$((passed_total + total - failed))
        failed_total=$((failed_total + failed))
    fi
}

run "plain" build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run "asan+ubsan" build-asan "" -DCMAKE_BUILD_TYPE=Debug -DLUMENAR_SANITIZE=address,undefined -DLUMENAR_BENCH=OFF
# The ThreadSanitizer tree builds only the threaded test programs: tests/<component>/.../
# name_threads_test.cpp becomes test_<component>_name_threads_test.
threaded_targets=$(git ls-files 'tests/*_threads_test.cpp' | sed -E 's#^tests/([^/]+)/(.*/)?([^/]+)\.cpp$#test_\1_\3#' | tr '\n' ' ')
# The end-to-end tests start the virtual camera program.
threaded_targets="$threaded_targets vcam_program"
LUMENAR_BUILD_TARGETS=$threaded_targets \
run "tsan" build-tsan threaded -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENAR_SANITIZE=thread -DLUMENAR_BENCH=OFF

echo "== fuzz: frame input of the capture engine, bounded time"
if ! bash scripts/fuzz.sh "${LUMENAR_FUZZ_SECONDS:-60}"; then
    echo "== fuzz: FAILED"
    status=1
fi

if [ $status -ne 0 ]; then
    echo "Some tests FAILED"
fi
echo "$passed_total passed, $failed_total failed"
exit $status
