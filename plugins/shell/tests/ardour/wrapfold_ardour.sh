#!/usr/bin/env bash
# Wrapfold in Ardour's tools with the engine installed as a user would: the engine library and
# its resource archive in a folder of their own, bound by our install script in a machine-wide
# registry layer of the test's own; then the shared Ardour check (scanner, then a headless
# session run by SESSION_LUA, by default the one that loads the shell and sets a parameter).
# Neither the shell nor the engine may report the installation as broken along the way.
#
#   wrapfold_ardour.sh WRAPFOLD_SO TUBEFORGE_SO [SESSION_LUA]
set -euo pipefail
shell=$1
engine=$2
here=$(cd "$(dirname "$0")" && pwd)
lua=${3:-$here/wrapfold_session.lua}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 755 "$work/lib" "$work/machine"
cp "$engine" "$work/lib/Tubeforge.so"
cp "$(dirname "$engine")/Editor.pak" "$work/lib/Editor.pak"
chmod 755 "$work/lib/Tubeforge.so"
chmod 644 "$work/lib/Editor.pak"
export LUTEMILL_MACHINE_CONFIG_DIR="$work/machine"
"$here/../../install-wrapfold.sh" "$work/lib/Tubeforge.so" Wrapfold VoWf
# 'VoWf' as the four-character code Ardour stores in decimal.
status=0
"$here/../../../tubeamp/tests/ardour/ardour_host.sh" "$shell" "$lua" "Valvora 2" \
  'id="1450137446"' 'name="Valvora 2"' 'creator="Voskware Production"' 'category="Effect"' \
  'n_inputs="2"' 'n_outputs="2"' 'is_instrument="0"' 'can_process_replace="1"' 'has_editor="1"' \
  >"$work/host.log" 2>&1 || status=$?
cat "$work/host.log"
[ "$status" -eq 0 ] || exit "$status"
if grep -q "Registry error" "$work/host.log"; then
  echo "the installation was reported as broken"
  exit 1
fi
