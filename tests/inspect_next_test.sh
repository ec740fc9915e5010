#!/usr/bin/env bash
# schedule-inspect next as a process, in the zone given by TZ: through the
# spring-forward and fall-back nights of America/New_York and Europe/Berlin
# (a repeated local minute is listed twice, a skipped one never), and
# running out of due minutes within eight years.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/inspect_lib.sh
source "$(dirname "$0")/inspect_lib.sh"
for zone in America/New_York Europe/Berlin; do
  [[ -e /usr/share/zoneinfo/$zone ]] || { echo "no zone data for $zone"; exit 77; }
done
export LC_ALL=C

expect_next() {  # expect_next ZONE STATUS EXPECTED ARGS...
  local zone=$1 status=$2 expected=$3
  shift 3
  local rc=0
  TZ=$zone "$tool" next "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  [[ $rc == "$status" ]] || fail "TZ=$zone next $* exited $rc, not $status: $(cat "$tmp/err")"
  # Each line starts with the minute and its offset; the rest (weekday, time
  # from the start) is checked below.
  [[ $(cut -c1-22 "$tmp/out") == "$expected" ]] || fail "TZ=$zone next $* printed:
$(cat "$tmp/out")
expected:
$expected"
}

# New York, fall back: 2026-11-01 01:00-01:59 happens twice (-0400, -0500).
expect_next America/New_York 0 '2026-11-01 01:30 -0400
2026-11-01 01:30 -0500
2026-11-02 01:30 -0500' --from "2026-10-31 12:00" -n 3 "30 1 * * *"
expect_next America/New_York 0 '2026-11-01 01:58 -0400
2026-11-01 01:59 -0400
2026-11-01 01:00 -0500
2026-11-01 01:01 -0500' --from "2026-11-01 01:58" -n 4 "* * * * *"
# From inside the repeated hour: its first occurrence.
expect_next America/New_York 0 '2026-11-01 01:40 -0400
2026-11-01 01:00 -0500
2026-11-01 01:20 -0500' --from "2026-11-01 01:30" -n 3 "*/20 1 * * *"

# New York, spring forward: 2026-03-08 02:00-02:59 never happens.
expect_next America/New_York 0 '2026-03-08 01:59 -0500
2026-03-08 03:00 -0400' --from "2026-03-08 01:59" -n 2 "* * * * *"
expect_next America/New_York 0 '2026-03-07 02:30 -0500
2026-03-09 02:30 -0400' --from "2026-03-07 00:00" -n 2 "30 2 * * *"
# A --from inside the gap starts after it.
expect_next America/New_York 0 '2026-03-08 03:00 -0400' \
  --from "2026-03-08 02:30" -n 1 "* * * * *"

# Berlin, fall back: 2026-10-25 02:00-02:59 twice (+0200, +0100).
expect_next Europe/Berlin 0 '2026-10-25 02:30 +0200
2026-10-25 02:30 +0100
2026-10-26 02:30 +0100' --from "2026-10-24 12:00" -n 3 "30 2 * * *"
# Berlin, spring forward: 2026-03-29 02:00-02:59 skipped.
expect_next Europe/Berlin 0 '2026-03-28 02:15 +0100
2026-03-30 02:15 +0200' --from "2026-03-28 00:00" -n 2 "15 2 * * *"
expect_next Europe/Berlin 0 '2026-03-29 01:59 +0100
2026-03-29 03:00 +0200
2026-03-29 03:01 +0200' --from "2026-03-29 01:59" -n 3 "* * * * *"

# Default count is five.
expect_next Europe/Berlin 0 '2026-12-16 10:30 +0100
2026-12-16 10:31 +0100
2026-12-16 10:32 +0100
2026-12-16 10:33 +0100
2026-12-16 10:34 +0100' --from "2026-12-16 10:30" "* * * * *"

# Fewer than asked within eight years: those found, a message, status 1.
expect_next Europe/Berlin 1 '2028-02-29 00:00 +0100
2032-02-29 00:00 +0100' --from "2026-12-16 10:30" -n 3 "0 0 29 2 *"
grep -q "found 2 of 3" "$tmp/err" || fail "no message for a short list: $(cat "$tmp/err")"
expect_next Europe/Berlin 1 '' --from "2026-12-16 10:30" -n 1 "0 0 30 2 *"
expect_next Europe/Berlin 1 '' --from "2026-12-16 10:30" -n 1 "0 9 * *"
[[ $(wc -l <"$tmp/err") == 1 ]] || fail "short list message is not one line"

# One word that is no job of the helper's schedule is no time either: said,
# as a usage error.
TZ=UTC "$tool" next "@daily" >"$tmp/out" 2>"$tmp/err" && fail "next @daily succeeded"
grep -qF '"@daily" is neither a job of the helper'"'"'s schedule nor a time (five fields)' "$tmp/err" ||
  fail "next @daily said: $(cat "$tmp/err")"

# After the minute: the weekday and the time from the start, through the
# repeated hour (the second 01:30 is an hour after the first).
TZ=America/New_York "$tool" next --from "2026-10-31 12:00" -n 3 "30 1 * * *" >"$tmp/out"
[[ $(cat "$tmp/out") == '2026-11-01 01:30 -0400  Sun, 13h 30min after --from
2026-11-01 01:30 -0500  Sun, 14h 30min after --from
2026-11-02 01:30 -0500  Mon, 1 day 14h 30min after --from' ]] ||
  fail "next with weekdays printed: $(cat "$tmp/out")"

# Without --from it starts at the current minute: under faketime, known.
if command -v faketime >/dev/null; then
  expect_next_now() {
    local rc=0
    # faketime preloads itself; a sanitized build must not insist on coming
    # first.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      TZ=Europe/Berlin faketime "2026-12-16 10:29:40" "$tool" next -n 2 "* * * * *" \
      >"$tmp/out" 2>"$tmp/err" || rc=$?
    [[ $rc == 0 ]] || fail "next under faketime exited $rc: $(cat "$tmp/err")"
  }
  expect_next_now
  [[ $(cat "$tmp/out") == $'2026-12-16 10:29 +0100  Wed, now\n2026-12-16 10:30 +0100  Wed, in 1min' ]] ||
    fail "next from now printed: $(cat "$tmp/out")"
fi

echo "inspect_next_test: all passed"
