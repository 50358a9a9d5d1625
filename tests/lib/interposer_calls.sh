#!/bin/bash
# Fails, naming the call, when the POSIX file layer calls a C library
# function that the fault interposer (tests/lib/fault_interposer.c) does not
# take over and that is not a call on no file: the soak and the real-fault
# suite could never fail it.
#
#   bash tests/lib/interposer_calls.sh LIBRARY
#
# LIBRARY is the prefacer_core archive; its platform-posix.cc.o holds the
# layer, and the symbols that object leaves undefined are the calls it makes.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
library=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Calls that touch no file: memory, strings, signals, the clock, limits, the
# process, and the runtimes' own (C++, sanitizers).
no_file=(_Unwind_Resume __cxa_begin_catch __cxa_end_catch __errno_location __gxx_personality_v0
  __stack_chk_fail clock_gettime exit getrlimit memcmp memcpy memmove memset setitimer sigaction
  sigaddset sigemptyset signal sigprocmask strlen)

if ! cc -shared -fPIC -o "$scratch/interposer.so" "$root/tests/lib/fault_interposer.c" -ldl; then
  echo "interposer_calls: tests/lib/fault_interposer.c does not build" >&2
  exit 1
fi
if ! (cd "$scratch" && ar x "$library" platform-posix.cc.o); then
  echo "interposer_calls: no platform-posix.cc.o in $library" >&2
  exit 1
fi
known=" $(nm -D --defined-only "$scratch/interposer.so" | awk '{print $3}' | tr '\n' ' ') ${no_file[*]} "
unknown=0
for call in $(nm -u "$scratch/platform-posix.cc.o" | awk '{print $2}' | sort -u); do
  case $call in _Z* | __asan_* | __ubsan_* | __sanitizer_* | __tsan_*) continue ;; esac
  [[ $known == *" $call "* ]] && continue
  echo "platform/platform-posix.cc calls $call, which tests/lib/fault_interposer.c does not take over:" \
    "give it an entry there (its kind, so that the soak can fail it), or, if it touches no file," \
    "add it to the calls on no file in tests/lib/interposer_calls.sh" >&2
  unknown=1
done
[ "$unknown" = 0 ] && echo "interposer_calls: every call of platform/platform-posix.cc is known"
exit "$unknown"
