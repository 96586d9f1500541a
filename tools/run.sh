#!/usr/bin/env bash
# Sets up, builds, starts the local service and runs the launcher against it.
# The service stops when the launcher exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build -j"$(nproc)"
cmake --install build --prefix build/app >/dev/null

state=${VZ_STATE_DIR:-$PWD/build/devservice-state}
mkdir -p "$state"
port=${VZ_PORT:-18080}
if [ -x build/bin/devservice ]; then
  # VZ_SERVICE_ARGS adds options, e.g. "--force-update --slow-download" (docs/devservice.md).
  # shellcheck disable=SC2086
  build/bin/devservice --port "$port" --state "$state" --package-dir build/app ${VZ_SERVICE_ARGS:-} &
  service=$!
  trap 'kill $service 2>/dev/null; wait $service 2>/dev/null' EXIT
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No display: run in a virtual one so the window still exists.
  exec_prefix=(xvfb-run -a -s "-screen 0 1920x1080x24")
else
  exec_prefix=()
fi
if [ -x build/app/launcher ]; then
  "${exec_prefix[@]}" build/app/launcher "$@"
else
  echo "run: the launcher is not built yet" >&2
fi
