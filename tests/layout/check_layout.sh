#!/usr/bin/env bash
# Installs the build into a temporary directory and checks that it is laid out
# like the Windows installation: programs and libraries side by side, fonts
# below, and every library of ours found beside the program that loads it.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

fail() {
  echo "install layout: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$dest" >/dev/null
for file in launcher update libbeacon.so libwire.so; do
  [ -f "$dest/$file" ] || fail "$file missing"
done
for program in launcher update; do
  [ -x "$dest/$program" ] || fail "$program is not executable"
done
compgen -G "$dest/fonts/*" >/dev/null || fail "no fonts under fonts/"

for file in launcher update libbeacon.so libwire.so; do
  readelf -d "$dest/$file" | grep -E '\((RUN)?PATH\)' | grep -qF '$ORIGIN' || fail "$file lacks RPATH \$ORIGIN"
  # Our libraries come from the installation, never from the build tree.
  while read -r name _ path _; do
    case "$name" in
      libwire.so | libbeacon.so)
        [ "$path" = "$dest/$name" ] || fail "$file loads $name from ${path:-nowhere}"
        ;;
    esac
  done < <(ldd "$dest/$file")
done
# The installer plug-in with what it loads from its own folder.
for file in libsetupskin.so setuphost curl-ca-bundle.crt SourceHanSansCN-Regular.otf Roboto-Regular.ttf; do
  [ -f "$dest/setup/$file" ] || fail "setup/$file missing"
done
readelf -d "$dest/setup/libsetupskin.so" | grep -E '\((RUN)?PATH\)' | grep -qF '$ORIGIN' ||
  fail "setup/libsetupskin.so lacks RPATH \$ORIGIN"
ldd "$dest/setup/libsetupskin.so" | grep -q 'not found' && fail "setup/libsetupskin.so misses a library"
echo "install layout: ok"
