# What a shell suite tests, taken the one way every suite takes it (sourced,
# bash): `tests/SUITE/run [INPUT] [OPTIONS...]`, where INPUT is the Linux
# tool, the Windows exe or the release file or folder. Without INPUT the
# suite makes it itself, in a build folder of its own. Builds run JOBS jobs
# at once (default: the number of processors).
JOBS=${JOBS:-$(nproc)}
export JOBS

# suite_tool SUITE [TOOL]: sets TOOL to the Linux tool to test, as an
# absolute path: TOOL when given (it must be an executable file), else the
# tool built (without its tests) in build-SUITE/ of the tree. Fails, saying
# why, when neither can be had.
suite_tool() {
  local suite=$1 tree
  tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [ -n "${2:-}" ]; then
    TOOL=$2
    case $TOOL in /*) ;; *) TOOL="$PWD/$TOOL" ;; esac
    [ -f "$TOOL" ] && [ -x "$TOOL" ] || { echo "tests/$suite/run: no tool at $2" >&2; return 1; }
    return 0
  fi
  TOOL=$tree/build-$suite/prefacer
  { cmake -S "$tree" -B "$tree/build-$suite" -DPREFACER_TESTS=OFF >/dev/null &&
    cmake --build "$tree/build-$suite" -j "$JOBS" --target prefacer >/dev/null; } ||
    { echo "tests/$suite/run: cannot build the tool in build-$suite/" >&2; return 1; }
}
