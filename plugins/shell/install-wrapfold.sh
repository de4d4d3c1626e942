#!/usr/bin/env bash
# Installs the Wrapfold shell's binding: writes "SPM2Path" (the engine library's absolute path)
# and "VstID" under "Voskware\<shell base name>" in the machine-wide layer of the registry store
# ($LUTEMILL_MACHINE_CONFIG_DIR, else /etc/xdg; writing there needs root).
#
#   install-wrapfold.sh ENGINE_SO [SHELL_BASE_NAME [VST_ID]]
#
# The shell refuses an engine whose file or folder, or whose key file, others could change, so
# the key file is written owner-only-writable and the engine is checked before anything is written.
set -euo pipefail
engine=${1:?usage: install-wrapfold.sh ENGINE_SO [SHELL_BASE_NAME [VST_ID]]}
base=${2:-Wrapfold}
id=${3:-VoWf}
engine=$(realpath -e -- "$engine")
case "$base$id$engine" in
  *[[:cntrl:]%]*) echo "install-wrapfold: control characters or '%' in a name or path" >&2; exit 1 ;;
esac
case "$base" in
  */*|*\\*|.|..|"") echo "install-wrapfold: '$base' is not a file base name" >&2; exit 1 ;;
esac
for path in "$engine" "$(dirname "$engine")"; do
  if [ -n "$(find "$path" -maxdepth 0 -perm /022)" ]; then
    echo "install-wrapfold: $path is writable by group or others; the shell would refuse it" >&2
    exit 1
  fi
done
root=${LUTEMILL_MACHINE_CONFIG_DIR:-/etc/xdg}
umask 022
mkdir -p "$root/Voskware"
key="$root/Voskware/$base.reg"
tmp=$(mktemp "$root/Voskware/.$base.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
  printf '# Lutemill registry: kind, name and data on each line, separated by tabs\n'
  printf 'sz\tSPM2Path\t%s\n' "$engine"
  printf 'sz\tVstID\t%s\n' "$id"
} >"$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$key"
trap - EXIT
echo "installed $base: $engine (ID $id) in $key"
