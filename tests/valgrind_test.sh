#!/usr/bin/env bash
# Runs a short loop of schedule passes (real launches included) and the
# schedule reader's tests under valgrind's leak check: no leak, no invalid
# access. The sanitizer build has its own leak check and is skipped.
set -euo pipefail
src=$1
build=$2
if ! command -v valgrind >/dev/null; then
  echo "skipped: valgrind not installed"
  exit 77
fi
if grep -q '^SH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: valgrind cannot run a sanitizer build"
  exit 77
fi
tests="$build/bin/sh_tests"
if [[ ! -x $tests ]]; then
  echo "missing $tests"
  exit 1
fi
# gtest prints every parameter of every suite when it registers them,
# padding bytes included; that is not our code.
suppressions=$(mktemp)
trap 'rm -f "$suppressions"' EXIT
cat >"$suppressions" <<'SUPP'
{
   gtest-prints-padding-cond
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-prints-padding-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP
# Children are /bin/true: only the test process itself is checked.
valgrind --suppressions="$suppressions" --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=1 \
  --track-fds=no --quiet \
  "$tests" --gtest_brief=1 \
  --gtest_filter='ResourcesTest.ShortLoopForLeakCheck:ScheduleReaderTest.*:XmlReaderTest.*:BinaryReaderTest.*:BadScheduleTest.FileCaughtHalfWritten'
echo "valgrind: no leaks, no errors (source $src)"
