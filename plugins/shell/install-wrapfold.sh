#!/usr/bin/env bash
# Installs the Wrapfold shell's binding and the engine's own installation values, in the
# machine-wide layer of the registry store ($LUTEMILL_MACHINE_CONFIG_DIR, else /etc/xdg; writing
# there needs root), or with --user in the running user's own layer ($XDG_CONFIG_HOME when it is
# absolute, else ~/.config), which the shell and the engine read first and which needs no root:
#   - "SPM2Path" (the engine library's absolute path) and "VstID" under "Voskware\<shell base
#     name>", read by the shell to find the engine;
#   - "ResPath" (the editor's resource archive, Editor.pak beside the engine or in
#     ../share/tubeforge) and "PresetPath" (the preset folder) under the engine's product key
#     "Voskware\Valvora2", read by the engine whenever it starts: without them it reports the
#     installation as broken. Other values under that key are kept.
#
#   install-wrapfold.sh [--user] ENGINE_SO [SHELL_BASE_NAME [VST_ID [PRESET_FOLDER]]]
#
# PRESET_FOLDER defaults to "presets" beside the engine and is created when missing; users save
# presets there only when they may write to it.
#
# The shell refuses an engine whose file or folder, or whose key file, others could change, so
# the key files are written owner-only-writable and the engine is checked before anything is
# written.
set -euo pipefail
usage='usage: install-wrapfold.sh [--user] ENGINE_SO [SHELL_BASE_NAME [VST_ID [PRESET_FOLDER]]]'
layer=machine
if [ "${1:-}" = --user ]; then
  layer=user
  shift
fi
engine=${1:?$usage}
base=${2:-Wrapfold}
id=${3:-VoWf}
engine=$(realpath -e -- "$engine")
folder=$(dirname "$engine")
presets=$(realpath -m -- "${4:-$folder/presets}")
case "$base$id$engine$presets" in
  *[[:cntrl:]%]*) echo "install-wrapfold: control characters or '%' in a name or path" >&2; exit 1 ;;
esac
case "$base" in
  */*|*\\*|.|..|"") echo "install-wrapfold: '$base' is not a file base name" >&2; exit 1 ;;
esac
for path in "$engine" "$folder"; do
  if [ -n "$(find "$path" -maxdepth 0 -perm /022)" ]; then
    echo "install-wrapfold: $path is writable by group or others; the shell would refuse it" >&2
    exit 1
  fi
done
# Where the engine looks for its resources when it has no "ResPath", in the same order.
archive=
for candidate in "$folder/Editor.pak" "$folder/../share/tubeforge/Editor.pak"; do
  if [ -f "$candidate" ]; then
    archive=$(realpath -e -- "$candidate")
    break
  fi
done
case "$archive" in
  *[[:cntrl:]%]*) echo "install-wrapfold: control characters or '%' in $archive" >&2; exit 1 ;;
esac
if [ -z "$archive" ]; then
  echo "install-wrapfold: no Editor.pak beside $engine or in $folder/../share/tubeforge;" \
       "the engine will report its resources as not installed" >&2
fi

if [ "$layer" = user ]; then
  # The same folder the registry store reads for this user.
  case "${XDG_CONFIG_HOME:-}" in
    /*) root=$XDG_CONFIG_HOME ;;
    *) root=${HOME:?install-wrapfold: no HOME for a per-user installation}/.config ;;
  esac
else
  root=${LUTEMILL_MACHINE_CONFIG_DIR:-/etc/xdg}
fi
umask 022
mkdir -p "$root/Voskware" "$presets"
header=$'# Lutemill registry: kind, name and data on each line, separated by tabs\n'
tmp=
trap 'rm -f "$tmp"' EXIT
# Replaces a key file by the text in one step, so a host starting meanwhile reads the old file
# or the new one.
write_key() {
  tmp=$(mktemp "$root/Voskware/.$(basename "$1").XXXXXX")
  printf '%s' "$2" >"$tmp"
  chmod 644 "$tmp"
  mv -f "$tmp" "$1"
  tmp=
}

key="$root/Voskware/$base.reg"
write_key "$key" "$header"$'sz\tSPM2Path\t'"$engine"$'\nsz\tVstID\t'"$id"$'\n'

product="$root/Voskware/Valvora2.reg"
values=$header
if [ -f "$product" ]; then
  values+=$(awk -F '\t' '!/^#/ && $2 != "ResPath" && $2 != "PresetPath"' "$product")
  [ "$values" = "$header" ] || values+=$'\n'
fi
if [ -n "$archive" ]; then values+=$'sz\tResPath\t'"$archive"$'\n'; fi
values+=$'sz\tPresetPath\t'"$presets"$'\n'
write_key "$product" "$values"
trap - EXIT
echo "installed $base: $engine (ID $id) in $key; resources ${archive:-none}, presets $presets"
