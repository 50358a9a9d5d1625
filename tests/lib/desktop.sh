# Shared by the Wine and dialog suites (sourced, bash): packages, an Xvfb
# display of their own, and the counting of checks.

# apt_locked CMD...: CMD (apt-get or dpkg) holding the lock that each apt
# step of the suites takes, and scripts/build-windows with them: suites that
# run at once may install side by side, and apt-get update fails at once on
# another's lock, as dpkg does on another's database.
export PREFACER_APT_LOCK=${PREFACER_APT_LOCK:-/tmp/prefacer-apt.lock}
apt_locked() { flock -o "$PREFACER_APT_LOCK" "$@"; }

# need_packages PKG...: installs the missing ones when run as root; fails
# (never skips) when something is missing and cannot be installed.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    return 1
  fi
  echo "installing ${missing[*]}" >&2
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    apt_locked dpkg --add-architecture i386
  fi
  apt_locked apt-get update -qq >&2 &&
    apt_locked env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
}

# start_xvfb DIR: starts Xvfb on a free display and exports DISPLAY.
# Sets XVFB_PID; stop_xvfb ends that process. -noreset: an X server resets
# when its last client leaves, and drops the connections made meanwhile,
# so a dialog started just after the one before it ended could not open
# the display on a loaded machine.
start_xvfb() {
  local dir=$1 i
  rm -f "$dir/display"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -noreset -nolisten tcp 9>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
  XVFB_PID=$!
  # Half a minute at most: a loaded machine may take a while to start it.
  for ((i = 0; i < 300; i++)); do
    [ -s "$dir/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$dir/display" ] || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$dir/display")"
  unset WAYLAND_DISPLAY
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
  fi
}

# Cases: case_begin NAME, then problem TEXT for each thing that is wrong,
# then case_end, which prints "ok NAME" or "FAIL NAME" with the problems.
# summary SUITE prints "SUITE: N passed, N failed" and gives the status.
PASSED=0
FAILED=0
CASE=
CASE_PROBLEMS=()
case_begin() { CASE=$1; CASE_PROBLEMS=(); }
problem() { local IFS=$'\n'; CASE_PROBLEMS+=("$*"); }
case_end() {
  if [ ${#CASE_PROBLEMS[@]} -eq 0 ]; then
    PASSED=$((PASSED + 1)); printf 'ok   %s\n' "$CASE"
  else
    FAILED=$((FAILED + 1)); printf 'FAIL %s\n' "$CASE"
    printf '%s\n' "${CASE_PROBLEMS[@]}" | sed 's/^/       /'
  fi
}
# case_end_quiet: case_end for a suite of many generated cases, silent
# for a case that passed.
case_end_quiet() {
  if [ ${#CASE_PROBLEMS[@]} -eq 0 ]; then PASSED=$((PASSED + 1)); else case_end; fi
}
summary() {
  printf '%s: %d passed, %d failed\n' "$1" "$PASSED" "$FAILED"
  [ "$FAILED" -eq 0 ] && [ "$PASSED" -gt 0 ]
}

# bounded SECONDS COMMAND...: runs COMMAND (a program, not a function) for at
# most SECONDS, then ends it and its process group (KILL 5 s after TERM). On
# expiry it adds a problem to the current case and returns 124; otherwise
# COMMAND's own status.
bounded() {
  local limit=$1 status
  shift
  timeout -k 5 "$limit" "$@"
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problem "timed out after $limit s: $*"
    return 124
  fi
  return "$status"
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
