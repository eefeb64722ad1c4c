#!/usr/bin/env bash
# Installs what is missing, builds the runtime and runs an example applet:
#   scripts/example.sh [NAME [ARGUMENTS...]]
# NAME is one of examples/*.lvs (default hello), assembled and packed by the build into
# build/examples/NAME.lva; the arguments go to the applet (download takes -url URL).
# hello ends with End 5, so exit code 5 is its success; the others end with 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-hello}
[ $# -gt 0 ] && shift
if [ ! -f "$root/examples/$name.lvs" ]; then
  echo "no example \"$name\"; there are:" $(cd "$root/examples" && ls *.lvs | sed 's/\.lvs$//') >&2
  exit 2
fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build -DLV_TESTS=OFF
if [ ! -f "$root/build/examples/$name.lva" ]; then
  echo "examples/$name.lvs is a code sample, not an applet of its own" >&2
  exit 2
fi
set +e
"$root/build/bin/lumivarra" "$root/build/examples/$name.lva" "$@"
code=$?
set -e
echo "exit code: $code"
if [ "$name" = hello ]; then [ "$code" -eq 5 ]; else [ "$code" -eq 0 ]; fi
