#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures and builds one build tree with Ninja.
# The options a tree was configured with are kept in DIR/.lv-options: a tree configured
# with other options (or none recorded) is configured afresh with the given ones, so that
# options left out take their defaults again rather than keeping an earlier run's values.
# LV_JOBS sets the build's parallel jobs (default: the processor count).
# LV_CONFIGURE_ONLY=1 configures the tree and builds nothing.
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/lumivarra-ccache}
# Paths below the root are hashed relative to it, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# The tests' precompiled header: ccache may hand out objects made with it only when it
# ignores the header's time stamps and the macros it cannot see.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# On a miss ccache takes the headers an object read from the compiler's dependency
# output instead of running the preprocessor first (a third of a sanitized test
# object's compile, on every object of a cold build), and it keeps the hash of each
# header it read by its inode: the tests' precompiled header (100 MB with GCC) was
# hashed again for every object, near a second each, hit or miss.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
export CCACHE_INODECACHE=${CCACHE_INODECACHE:-true}
# Each first touch of a page is a fault, which on a virtual machine costs some ten
# microseconds; clang (whose memory comes from malloc) faulted half as often with its heap
# in transparent huge pages, a ninth less processor time per object. GCC allocates
# its own pages and is not changed by it. Glibc before 2.35 ignores the setting.
export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}
tree="$root/$dir"
wanted=$(printf '%s\n' "$@")
recorded=""
[ -f "$tree/.lv-options" ] && recorded=$(cat "$tree/.lv-options")
if [ ! -f "$tree/build.ninja" ] || [ ! -f "$tree/.lv-options" ] || [ "$recorded" != "$wanted" ]; then
  if [ -f "$tree/CMakeCache.txt" ]; then
    echo "build.sh: reconfiguring $dir (options: ${*:-none})"
    rm -f "$tree/CMakeCache.txt"
  fi
  rm -f "$tree/.lv-options"
  cmake -S "$root" -B "$tree" -G Ninja "$@" >/dev/null
  printf '%s\n' "$wanted" >"$tree/.lv-options"
fi
# LV_CONFIGURE_ONLY=1 stops here: the tree is configured, and a later call with the same
# options builds it without configuring again.
[ "${LV_CONFIGURE_ONLY:-0}" = "1" ] && exit 0
# LV_TARGET builds the targets it names (and what they need) instead of the whole default build.
cmake --build "$tree" -j "${LV_JOBS:-$(nproc)}" ${LV_TARGET:+--target $LV_TARGET}
