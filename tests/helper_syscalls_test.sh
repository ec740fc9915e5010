#!/usr/bin/env bash
# The helper waits with few system calls: an idle pass over 1,000 jobs, the
# schedule unchanged, makes at most 11 calls (counted by bench/syscalls.sh
# under strace, the schedule's reads taken as one read of the whole file:
# how the pass reads it is the reader's to say), in either form. One of
# them looks whether the lock's record file is still there to be put back.
# Skipped without strace, libfaketime or a system call tracer that works,
# and in a sanitizer build.
set -euo pipefail
src=$1
build=$2
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
ls /usr/lib/*/faketime/libfaketime.so.1 >/dev/null 2>&1 ||
  { echo "libfaketime is not installed"; exit 77; }
strace -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }
# A sanitizer's runtime makes calls of its own: only a plain build counts.
if grep -q '^SH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: the system calls of a sanitizer build are not the helper's"
  exit 77
fi
for form in xml binary; do
  out=$(FORM=$form PASSES=3 bash "$src/bench/syscalls.sh" "$build" 2>&1) ||
    { echo "$out"; echo "FAIL: bench/syscalls.sh ($form)"; exit 1; }
  line=$(tail -n1 <<< "$out")
  calls=${line##*in one read: }
  if ! [[ $calls =~ ^[0-9]+$ ]] || ((calls > 11)); then
    echo "$out"
    echo "FAIL: an idle pass ($form) makes $calls system calls, more than 11"
    exit 1
  fi
  echo "$form: $line"
done
