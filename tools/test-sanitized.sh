#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the tests there.
#
#   tools/test-sanitized.sh               every test that does not load Qt WebEngine
#   tools/test-sanitized.sh --webengine   every test, the WebEngine ones included
#
# Further arguments go to ctest (e.g. -R devservice). The build directory can be
# moved with VZ_ASAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${VZ_ASAN_BUILD_DIR:-build-asan}

webengine=0
if [ "${1:-}" = "--webengine" ]; then
  webengine=1
  shift
fi

bash tools/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_SANITIZE=ON >/dev/null

options="include=$source_dir/tools/sanitizers/common.asan"
if [ "$webengine" = 1 ]; then
  options="$options:include=$source_dir/tools/sanitizers/webengine.asan"
  ctest_filter=()
  cmake --build "$build" -j"$(nproc)"
else
  # Build only the test programs outside the "webengine" label (and what they
  # depend on): the launcher and the page tests are left out.
  ctest_filter=(-LE webengine)
  mapfile -t targets < <(ctest --test-dir "$build" -N "${ctest_filter[@]}" | sed -n 's/^ *Test *#[0-9]*: //p')
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
fi

export ASAN_OPTIONS="$options${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$build" --output-on-failure -j2 "${ctest_filter[@]}" "$@"
