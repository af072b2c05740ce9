# The preamble the bench scripts share, sourced after they have read their
# arguments: the source tree, a Release build of the programs a script
# needs, where they are, and input data made once in a data folder.
#
#   src                          the source tree
#   bench_build BUILD TARGET...  configures BUILD as Release when it has no
#                                cache yet, then builds the targets (-j2)
#   bench_exe BUILD NAME         the program NAME built under BUILD ("" if none)
#   bench_data DIR WHAT CMD...   unless DIR/.complete is there: says WHAT on
#                                stderr, makes DIR afresh, runs CMD and marks
#                                DIR complete; a later run reuses DIR
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_build() {
  local build=$1
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

bench_exe() {
  find "$1" -type f -name "$2" -perm -u+x | head -n 1
}

bench_data() {
  local dir=$1 what=$2
  shift 2
  [ ! -f "$dir/.complete" ] || return 0
  echo "$what in $dir ..." >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  "$@"
  touch "$dir/.complete"
}
