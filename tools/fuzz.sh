#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each
# on a copy of its seed corpus (fuzz/corpus/TARGET/) for SECONDS, 5 by default.
# Fails when any target crashes; the input that did it lands in
# build-fuzz/fuzz-artifacts/. The repository's corpora never grow.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
#
# The build directory can be moved with VZ_FUZZ_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
shift || true
build=${VZ_FUZZ_BUILD_DIR:-build-fuzz}

bash tools/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  # The targets' own output is dropped (close_fd_mask); libFuzzer's and the
  # sanitizers' reports still come through.
  if "$build/fuzz/$target" "$work/$target" -max_total_time="$seconds" -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" >"$work/$target.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "fuzz: $target: ${runs:-?} runs in $seconds s, clean"
  else
    cat "$work/$target.log" >&2
    echo "fuzz: $target FAILED (input in $artifacts/)" >&2
    failed+=("$target")
  fi
done

echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
