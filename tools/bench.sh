#!/usr/bin/env bash
# Runs every benchmark program (build/bin/bench_*) one after the other and
# prints their figures. "--quick" runs each once with small sizes, as CI does,
# only to show they still work; figures worth quoting come from a full run on
# an otherwise idle machine (docs/benchmarks.md).
#
#   tools/bench.sh [--quick] [NAME...]      NAME without the "bench_" prefix
#
# Expects a Release build in build/ (tools/test.sh or tools/run.sh makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=()
if [ "${1:-}" = "--quick" ]; then
  quick=(--quick)
  shift
fi
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for program in build/bin/bench_*; do
    names+=("$(basename "$program" | sed 's/^bench_//')")
  done
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Benchmarks keep their files, profiles and registry away from the user's.
export XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" VIREOZKIT_REGISTRY_ROOT="$work/registry"
mkdir -p "$XDG_DATA_HOME" "$TMPDIR" "$VIREOZKIT_REGISTRY_ROOT"
failed=()
for name in "${names[@]}"; do
  echo "== bench_$name ${quick[*]}"
  if ! "build/bin/bench_$name" "${quick[@]}"; then
    failed+=("$name")
  fi
done
echo "bench: $((${#names[@]} - ${#failed[@]})) ran, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
