#!/usr/bin/env bash
# The real helper keeps the last start of each job in ScheduleHelper.state
# (owner-only, beside the lock), and `schedule-inspect jobs --json` shows it:
# a job due every minute has a start on record, one never due has none; a
# stop right after a job ended keeps that end.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/helper_lib.sh
source "$(dirname "$0")/helper_lib.sh"
use_inspect_tool "$2"

stage_host
write_schedule "{'Jobs': {'every minute': {'time': '* * * * *', 'command': ['run']},
                          'never': {'time': '0 0 31 2 *', 'command': ['never']}}}"
# Ten times as fast: a pass every six real seconds.
start_helper pid FAKETIME='@2026-12-17 08:00:30 x10'
state="$support/ScheduleHelper.state"
for _ in $(seq 1 150); do
  [ -s "$state" ] && [ "$(count run)" -ge 1 ] && break
  sleep 0.2
done
[ -s "$state" ] || fail "no state file after the first start"
[ "$(stat -c %a "$state")" = 600 ] || fail "state file mode $(stat -c %a "$state")"
head -n1 "$state" | grep -qx 'ScheduleHelper state 2' || fail "state file: $(cat "$state")"

HOME="$t/home" TZ=UTC env -u XDG_DATA_HOME "$tool" jobs --json > "$t/jobs.json" \
  || fail "jobs --json failed"
python3 - "$t/jobs.json" <<'PY' || fail "jobs --json: $(cat "$t/jobs.json")"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["schema_version"] == 1, doc
jobs = {j["key"]: j for j in doc["jobs"]}
assert set(jobs) == {"every minute", "never"}, jobs
assert doc["jobs"][-1]["key"] == "never", "never-due job not last"
every = jobs["every minute"]
assert every["last_start"] is not None and every["last_start"].startswith("2026-12-17T08:"), every
assert every["next"] is not None, every
never = jobs["never"]
assert never["last_start"] is None and never["next"] is None, never
assert never["last_result"] == "never", never
PY
HOME="$t/home" TZ=UTC env -u XDG_DATA_HOME "$tool" jobs > "$t/jobs.txt" || fail "jobs failed"
grep -q '^NEXT  *LEFT  *LAST  *RESULT  *KEY$' "$t/jobs.txt" || fail "jobs: $(cat "$t/jobs.txt")"
grep -q '"every minute"$' "$t/jobs.txt" || fail "jobs: $(cat "$t/jobs.txt")"
stop_helper "$pid"
echo "== a stop 0.2 s after a job ended keeps its end"
# At the clock's own pace: the ends of a wake are written a real second
# later, and the stop comes before that.
rm -f "$state"
cat > "$host" <<'HOST'
#!/bin/sh
exit 0
HOST
chmod 755 "$host"
write_schedule "{'Jobs': {'quick': {'time': '* * * * *', 'command': ['quick']}}}"
log="$t/stderr.quick"
: > "$log"
start_helper quick FAKETIME='@2026-12-17 09:00:30' \
  JOURNAL_STREAM="$(stat -c '%d:%i' "$log")"
for _ in $(seq 200); do
  grep -q 'job "quick" (pid [0-9]*) exited with status 0' "$log" && break
  sleep 0.05
done
grep -q 'job "quick" (pid [0-9]*) exited with status 0' "$log" \
  || fail "no end line: $(cat "$log")"
sleep 0.2
stop_helper "$quick"
# No helper runs now: jobs warns and exits 1, its records the same.
HOME="$t/home" TZ=UTC env -u XDG_DATA_HOME "$tool" jobs --json > "$t/jobs.json" \
  || (($? == 1)) || fail "jobs --json failed"
python3 - "$t/jobs.json" <<'PY' || fail "after the stop: $(cat "$t/jobs.json"; cat "$state")"
import json, sys
jobs = {j["key"]: j for j in json.load(open(sys.argv[1]))["jobs"]}
quick = jobs["quick"]
assert quick["last_result"] == "ok", quick
assert quick["last_exit_status"] == 0, quick
PY
echo PASS
