#!/usr/bin/env bash
# Runs each libFuzzer target (built by fuzz_build.sh) for a bounded time
# over its seeds: the project's own property-list corpus (written by
# ScheduleHelper/testing/make_corpus.py), fuzz/seeds and, when the build
# names one (SH_PLIST_CORPUS), a corpus from elsewhere, read where it lies.
# Fails on any crash, sanitizer report, leak, or an input that takes more
# than a second.
# SH_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
seconds=${SH_FUZZ_SECONDS:-60}

source "$src/tests/fuzz_lib.sh"
fuzz_skips
# Built by fuzz_build before this test; run alone, this test builds them.
fuzz_build_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpora=("$work/corpus")
python3 "$src/ScheduleHelper/testing/make_corpus.py" "$work/corpus"
extra=$(sed -n 's/^SH_PLIST_CORPUS:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ -n $extra ]]; then
  [[ -d $extra ]] || { echo "FAILED: SH_PLIST_CORPUS names $extra, which is missing"; exit 1; }
  corpora+=("$extra")
fi
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

run() {
  local target=$1
  shift
  local flags=()  # options of this target, before its folders
  while [[ $1 == -* ]]; do
    flags+=("$1")
    shift
  done
  mkdir -p "$work/$target"
  echo "== $target: ${seconds}s"
  # The first folder receives new inputs; the seed folders are only read.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzz_build/bin/$target" -max_total_time="$seconds" -timeout=1 \
      -rss_limit_mb=2048 -print_final_stats=1 "${flags[@]}" \
      -artifact_prefix="$artifacts/$target-" \
      "$work/$target" "$@" >"$work/$target.log" 2>&1; then
    tail -60 "$work/$target.log"
    echo "FAILED: $target; reproducers in $artifacts"
    return 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' \
    "$work/$target.log" || true
}

status=0
run fuzz_time_spec "$src/fuzz/seeds/time_spec" || status=1
run fuzz_schedule_pass "$src/fuzz/seeds/schedule" "${corpora[@]}" || status=1
# The reader runs next to libplist on every input; inputs of up to 64 KiB
# keep each run far from the time limit on a loaded machine.
run fuzz_schedule_reader -max_len=65536 "$src/fuzz/seeds/schedule" "${corpora[@]}" ||
  status=1
exit $status
