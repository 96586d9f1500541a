#!/usr/bin/env bash
# Sets up, builds, starts the local service and runs the launcher against it.
# The service stops when the launcher exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
cmake --install build --prefix build/app >/dev/null

state=${VZ_STATE_DIR:-$PWD/build/devservice-state}
mkdir -p "$state"
port=${VZ_PORT:-18080}
if [ -x build/bin/devservice ]; then
  # VZ_SERVICE_ARGS adds options, e.g. "--force-update --slow-download" (docs/devservice.md).
  # Its first line on standard output says that it listens; request lines go to standard error.
  ready="$state/devservice.ready"
  rm -f "$ready"
  # The update package (a 7z of the whole application, fonts included) takes
  # a while to build: only a run with service options gets one.
  package_args=()
  if [ -n "${VZ_SERVICE_ARGS:-}" ]; then package_args=(--package-dir build/app); fi
  # shellcheck disable=SC2086
  build/bin/devservice --port "$port" --state "$state" "${package_args[@]}" ${VZ_SERVICE_ARGS:-} >"$ready" &
  service=$!
  trap 'kill $service 2>/dev/null; wait $service 2>/dev/null' EXIT
  # The launcher loads the home page at once: start it only once the service
  # answers, and not at all when the service could not start (port taken).
  for _ in $(seq 100); do
    grep -q '^devservice listening' "$ready" 2>/dev/null && break
    if ! kill -0 "$service" 2>/dev/null; then
      echo "run: devservice did not start (see its message above)" >&2
      exit 1
    fi
    sleep 0.1
  done
  cat "$ready"
  if [ ${#package_args[@]} -gt 0 ]; then
    # The launcher's first update check must not run into the package build
    # (the service holds the answer until the package is ready, longer than
    # the launcher waits). A failed build leaves no package: its message is above.
    echo "run: building the update package from build/app ..." >&2
    for i in $(seq 1200); do
      compgen -G "$state/packages/*.7z" >/dev/null && break
      if ! kill -0 "$service" 2>/dev/null; then
        echo "run: devservice stopped" >&2
        exit 1
      fi
      if [ "$i" -gt 20 ] && ! pgrep -P "$service" -x 7za >/dev/null; then break; fi
      sleep 0.5
    done
  fi
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No display: run in a virtual one so the window still exists.
  exec_prefix=(xvfb-run -a -s "-screen 0 1920x1080x24")
else
  exec_prefix=()
fi
if [ ! -x build/app/launcher ]; then
  echo "run: the launcher is not built yet" >&2
  exit 1
fi
launcher=$(realpath build/app/launcher)
# The launcher must write its directory and the registry (by default in the
# user's data home); as root it runs without the web sandbox and says so in
# its log.
if [ "$(id -u)" -ne 0 ] && [ ! -w build/app ] && ! command -v pkexec >/dev/null; then
  echo "run: build/app is not writable by $(id -un): the launcher will try to restart itself through pkexec," \
    "which is not installed; build as this user or run as root" >&2
fi
status=0
"${exec_prefix[@]}" "$launcher" "$@" || status=$?
# Without the rights it needs the launcher starts an elevated copy of itself
# through pkexec and exits at once, and after an update it hands over to the
# update helper, which starts the new launcher: the service stays up while a
# launcher or the helper of this installation runs (pkexec too, while it asks
# for the password), with a few seconds' grace between one and the next.
helper="$(dirname "$launcher")/update"
idle=0
while [ "$idle" -lt 3 ]; do
  if pgrep -f -- "(^| )$launcher( |\$)" >/dev/null || pgrep -f -- "(^| )$helper( |\$)" >/dev/null; then
    idle=0
  else
    idle=$((idle + 1))
  fi
  sleep 1
done
exit "$status"
