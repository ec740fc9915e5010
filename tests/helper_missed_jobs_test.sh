#!/usr/bin/env bash
# Every job due in a minute no pass judged is named and shows as missed in
# `schedule-inspect jobs`: minutes let go after a clock jump, minutes of a
# gap in which no helper ran; a start in a minute judged late says so.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/helper_lib.sh
source "$(dirname "$0")/helper_lib.sh"
use_inspect_tool "$2"

stage_host
write_schedule "{'Jobs': {
  'every': {'time': '* * * * *', 'command': ['every']},
  'at0805': {'time': '5 8 * * *', 'command': ['at0805']},
  'at0810': {'time': '10 8 * * *', 'command': ['at0810']},
  'at0930': {'time': '30 9 * * *', 'command': ['at0930']}}}"
log="$t/stderr.h"
: > "$log"
journal=$(stat -c '%d:%i' "$log")
# wait_for PATTERN: up to 30 s for a line of the log matching it.
wait_for() {
  wait_until 30 "no line matching '$1' in the log" grep -q -- "$1" "$log"
}
# With no helper running, jobs warns and exits 1; the records are the same.
jobs_table() {
  local rc=0
  HOME="$t/home" TZ=UTC env -u XDG_DATA_HOME "$tool" jobs > "$t/jobs.txt" || rc=$?
  ((rc <= 1)) || fail "jobs failed ($rc)"
  rc=0
  HOME="$t/home" TZ=UTC env -u XDG_DATA_HOME "$tool" jobs --json > "$t/jobs.json" || rc=$?
  ((rc <= 1)) || fail "jobs --json failed ($rc)"
}
# row_has KEY TEXT: the table's row of KEY holds TEXT.
row_has() {
  grep -F -- "\"$1\"" "$t/jobs.txt" | grep -qF -- "$2" \
    || fail "row of $1 lacks '$2': $(cat "$t/jobs.txt")"
}

echo "== a clock jump of 7 minutes names the job due in them"
echo "@2026-12-17 08:00:58" > "$t/clock"
start_helper h FAKETIME_TIMESTAMP_FILE="$t/clock" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  JOURNAL_STREAM="$journal"
wait_for 'started job "every"'
# The first pass judged 08:00 and armed the next 3 s on; it lands in 08:08.
echo "@2026-12-17 08:08:50" > "$t/clock"
wait_for 'error in clock: 7 minutes not judged'
grep 'error in clock' "$log" | grep -qF '"at0805"' \
  || fail "the clock line names no job: $(cat "$log")"
jobs_table
row_has at0805 'missed 08:05'
python3 - "$t/jobs.json" <<'PY' || fail "jobs --json: $(cat "$t/jobs.json")"
import json, sys
jobs = {j["key"]: j for j in json.load(open(sys.argv[1]))["jobs"]}
assert jobs["at0805"]["last_result"] == "missed 08:05", jobs["at0805"]
assert jobs["at0805"]["last_missed"] == "2026-12-17T08:05:00+00:00", jobs["at0805"]
assert jobs["at0805"]["last_start"] is None, jobs["at0805"]
PY

echo "== a minute judged late starts its job, marked late"
# The next pass comes some 9 s on, in 08:11: 08:09 and 08:10 are caught up.
echo "@2026-12-17 08:11:30" > "$t/clock"
wait_for 'started job "at0810" (pid [0-9]*) for 08:10, 1 minute late'
jobs_table
row_has at0810 '2026-12-17 08:10 +0000'
stop_helper "$h"

echo "== a helper started after a gap names what did not start"
: > "$log"
start_helper h FAKETIME='@2026-12-17 10:00:30' JOURNAL_STREAM="$journal"
wait_for 'started job "every"'
stop_helper "$h"
grep -c 'no helper ran' "$log" | grep -qx 1 || fail "not one gap line: $(cat "$log")"
grep 'no helper ran' "$log" | grep -q '^<4>' || fail "gap line not a warning: $(cat "$log")"
grep 'no helper ran' "$log" | grep -qF '"every" (' || fail "gap line: $(cat "$log")"
grep 'no helper ran' "$log" | grep -qF '"at0930"' || fail "gap line: $(cat "$log")"
jobs_table
row_has at0930 'missed 09:30'
row_has every '2026-12-17 10:00 +0000'
echo PASS
