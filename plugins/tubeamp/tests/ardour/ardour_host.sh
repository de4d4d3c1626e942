#!/usr/bin/env bash
# Loads Emberamp.so in Debian's Ardour 7 tools: the VST scanner indexes it, then the headless
# Lua session tool puts it on a track, automates a knob and rolls on the Dummy back end.
# Exits 77 (skipped) when the tools are not installed.
set -euo pipefail
plugin=$1
here=$(cd "$(dirname "$0")" && pwd)
libdir=/usr/lib/ardour7
if [ ! -x "$libdir/ardour-vst-scanner" ] || ! command -v ardour7-lua >/dev/null 2>&1; then
  echo "Ardour 7 tools are not installed"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vst" "$work/home"
cp "$plugin" "$work/vst/Emberamp.so"
# The session tool trusts a cache entry only when it is strictly newer than the plug-in, and
# both are written within the same second here.
touch -d '2 minutes ago' "$work/vst/Emberamp.so"
# Everything Ardour writes (plug-in cache, configuration, session) stays in the work folder.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export LXVST_PATH="$work/vst" VST_PATH="$work/vst"

scan=$(LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} timeout 30 \
  "$libdir/ardour-vst-scanner" -f "$work/vst/Emberamp.so" 2>&1)
echo "$scan"
grep -q "Found Plugin: .* Emberamp" <<<"$scan"
cache=$(find "$work/cache" -name '*.v2i' | head -n1)
[ -n "$cache" ] || { echo "the scanner wrote no cache entry"; exit 1; }
cat "$cache"
for attribute in 'id="1164796481"' 'name="Emberamp"' 'creator="Merrow Engineering"' 'category="Effect"' \
                 'n_inputs="2"' 'n_outputs="2"' 'is_instrument="0"' 'can_process_replace="1"' 'has_editor="1"'; do
  grep -q "$attribute" "$cache" || { echo "cache entry lacks $attribute"; exit 1; }
done

export EMBERAMP_SESSION_DIR="$work/session"
out=$(cd "$work" && timeout 60 ardour7-lua "$here/emberamp_session.lua" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
grep -q "EMBERAMP-SESSION-OK" <<<"$out"
