#!/usr/bin/env bash
# Writes app/startup_order.txt: the runtime executable's functions that a start runs (the
# hello applet, and an applet that opens a 640x480 display and ends), one mangled name a
# line. The optimised build links them first and together (app/CMakeLists.txt), so that a
# start maps a few neighbouring stretches of the executable's code instead of a page here
# and there in all of its three megabytes (each stretch a page fault; the whole executable
# read at every start and released at every end). Run it after start-up's code changed
# much: a name that no longer exists is passed over, and a new function not in the list
# only lies where the linker puts it.
# Needs: valgrind, an optimised build in build/ (scripts/build.sh build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '    return    r0 1\n' >display.lvs
"$bin/lvasm" display.lvs -o display.lvc
"$bin/lvlink" applet display.lvc -o display.lva --display 1:640x480:0
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
for applet in display.lva "$root/build/examples/hello.lva"; do
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run.$RANDOM" \
    "$bin/lumivarra" "$applet" >/dev/null 2>&1 || true
done
# Every function with a count that the executable defines (the object callgrind names for
# a function may be "???" in an executable linked in this order); callgrind's "'2" marks
# a recursion level.
nm --defined-only "$bin/lumivarra" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u >"$work/defined"
for out in "$work"/run.*; do
  callgrind_annotate --threshold=100 "$out" | sed -nE 's/^ *[0-9,]+ +\( *[0-9.]+%\) +([^ ]+) \[.*\]$/\1/p' |
    sed -E 's/.*://'
done | sed -E "s/'[0-9]+\$//" | grep -E '^[A-Za-z_][A-Za-z0-9_.$]*$' | sort -u >"$work/ran"
comm -12 "$work/ran" "$work/defined" >"$root/app/startup_order.txt"
wc -l <"$root/app/startup_order.txt"
