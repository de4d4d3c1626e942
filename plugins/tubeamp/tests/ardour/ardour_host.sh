#!/usr/bin/env bash
# Loads a VST plug-in in Debian's Ardour 7 tools: the VST scanner indexes it, then the headless
# Lua session tool runs a script of the plug-in's own (put it on a track, set and read a
# parameter, roll on the Dummy back end). Shared by every plug-in of ours.
#
#   ardour_host.sh PLUGIN_SO SESSION_LUA NAME [CACHE_ATTRIBUTE...]
#
# NAME is the name the scanner reports; each CACHE_ATTRIBUTE (such as 'n_inputs="2"') must be in
# the scanner's cache entry. The Lua script finds its session folder in $ARDOUR_SESSION_DIR and
# the shared session steps (plugin_session.lua) in $ARDOUR_PLUGIN_SESSION, and ends by printing
# "SESSION-OK". Exits 77 when the tools are not installed, or 1 under CI=true, where they must be.
set -euo pipefail
plugin=$1
lua=$(realpath -e "$2")
name=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
libdir=/usr/lib/ardour7
if [ ! -x "$libdir/ardour-vst-scanner" ] || ! command -v ardour7-lua >/dev/null 2>&1; then
  echo "Ardour 7 tools are not installed (the ardour package of scripts/packages)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/vst" "$work/home"
copy="$work/vst/$(basename "$plugin")"
cp "$plugin" "$copy"
# The session tool trusts a cache entry only when it is strictly newer than the plug-in, and
# both are written within the same second here.
touch -d '2 minutes ago' "$copy"
# Everything Ardour writes (plug-in cache, configuration, session) stays in the work folder.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export LXVST_PATH="$work/vst" VST_PATH="$work/vst"

scan=$(LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} timeout 30 \
  "$libdir/ardour-vst-scanner" -f "$copy" 2>&1)
echo "$scan"
grep -qF "Found Plugin: " <<<"$scan" && grep -F "Found Plugin: " <<<"$scan" | grep -qF "$name"
cache=$(find "$work/cache" -name '*.v2i' | head -n1)
[ -n "$cache" ] || { echo "the scanner wrote no cache entry"; exit 1; }
cat "$cache"
for attribute in "$@"; do
  grep -qF "$attribute" "$cache" || { echo "cache entry lacks $attribute"; exit 1; }
done

export ARDOUR_SESSION_DIR="$work/session" ARDOUR_PLUGIN_SESSION="$here/plugin_session.lua"
# A host that dies loses what its script printed last, so its way out is said too.
status=0
out=$(cd "$work" && timeout 60 ardour7-lua "$lua" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  echo "$out"
  if [ "$status" -gt 128 ]; then
    echo "ardour7-lua was ended by signal $((status - 128))"
  else
    echo "ardour7-lua exited with $status"
  fi
  exit 1
fi
echo "$out"
grep -q "SESSION-OK" <<<"$out"
