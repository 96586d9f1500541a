#!/usr/bin/env bash
# Runs one test program in a home of its own: data, temporary files and the
# registry emulation all live in a fresh directory that is removed afterwards.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/vztest.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/tmp" "$home/registry" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
export XDG_DATA_HOME="$home/data"
export XDG_CONFIG_HOME="$home/config"
export XDG_RUNTIME_DIR="$home/runtime"
export TMPDIR="$home/tmp"
export VIREOZKIT_REGISTRY_ROOT="$home/registry"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export QTWEBENGINE_DISABLE_SANDBOX=1
export VZ_TEST_HOME="$home"
"$@"
