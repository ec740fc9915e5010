#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang build of their own
# ($build/fuzz-clang) for fuzz_test. A test of its own, run before it, so
# that the build's time on a busy machine is not taken from the fuzzing's.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
source "$src/tests/fuzz_lib.sh"
fuzz_skips
fuzz_build_targets
