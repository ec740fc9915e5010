#!/usr/bin/env bash
# The real helper logs each job it starts and how each one ended: a start
# line and an end line per job, with the job's pid, its exit status or
# signal, at the priority the end deserves (standard error stands in for
# the journal, so each line carries its sd-daemon "<N>" prefix).
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"

stage_host
# A host whose first argument says how it ends; each start notes its pid.
cat > "$host" <<'HOST'
#!/bin/sh
printf '%s|%s\n' "$$" "$*" >> "$E2E_OUT"
case "$1" in
  ok) exit 0 ;;
  three) exit 3 ;;
  killed) kill -KILL $$ ;;
  sleeper) echo $$ >> "$E2E_OUT.pids"; exec env -u LD_PRELOAD sleep 1000 ;;
esac
exit 99
HOST
chmod 755 "$host"
write_schedule "{'Jobs': {
  'ok': {'time': '59 10 * * *', 'command': ['ok']},
  'three': {'time': '59 10 * * *', 'command': ['three']},
  'killed': {'time': '59 10 * * *', 'command': ['killed']},
  'sleeper': {'time': '59 10 * * *', 'command': ['sleeper']}}}"

log="$t/stderr.h"
: > "$log"
journal=$(stat -c '%d:%i' "$log")
start_helper h FAKETIME="@2026-12-16 10:58:58" JOURNAL_STREAM="$journal"

pid_of() { awk -F'|' -v j="$1" '$2 == j {print $1}' "$starts"; }
lines_at_least() { [ "$(grep -c -- "$2" "$log" || true)" -ge "$1" ]; }
# wait_for N PATTERN: waits up to 30 s for N lines matching PATTERN.
wait_for() {
  wait_until 30 "fewer than $1 lines matching '$2' in the log" lines_at_least "$@"
}
wait_for 4 'started job'
wait_for 3 ' after '
echo "log:"; cat "$log"

# line_once TEXT: exactly one line of the log is TEXT.
line_once() {
  local n
  n=$(grep -cxF -- "$1" "$log" || true)
  [ "$n" = 1 ] || fail "want one line '$1', found $n"
}
# Durations vary; the rest of each end line does not.
end_once() {  # PREFIX (through "after ")
  local n
  n=$(grep -c "^$(printf '%s' "$1" | sed 's/[][\.*^$/]/\\&/g')[0-9.]* s\$" "$log" || true)
  [ "$n" = 1 ] || fail "want one line '$1<duration>', found $n"
}
for job in ok three killed sleeper; do
  pid=$(pid_of "$job")
  [ -n "$pid" ] || fail "job $job did not start"
  line_once "<6>started job \"$job\" (pid $pid)"
done
end_once "<6>job \"ok\" (pid $(pid_of ok)) exited with status 0 after "
end_once "<4>job \"three\" (pid $(pid_of three)) exited with status 3 after "
end_once "<4>job \"killed\" (pid $(pid_of killed)) was killed by signal SIGKILL after "
# Still running: no end yet.
! grep -q 'job "sleeper" (pid [0-9]*) \(exited\|was killed\)' "$log" ||
  fail "the running job was logged as ended"
[ "$(grep -c ' after ' "$log")" = 3 ] || fail "not three end lines"
# Every line carries a priority; nothing but job lines and at most one
# word about the job output streams is at error level here.
! grep -v '^<[346]>' "$log" | grep -q . || fail "a line without a priority"
others=$(grep -v 'started job\| after \| started (pid \| stopping on SIG' "$log" || true)
[ -z "$others" ] || [ "$(echo "$others" | grep -c 'journal stream')" = 1 ] ||
  fail "unexpected lines: $others"

# `jobs --json` shows the same last results: ok 0, three 3, killed
# SIGKILL, and sleeper running (the ends are written right after they are
# collected, so the file may lag the log by a moment).
tool=$(cd "$2" && pwd)/bin/schedule-inspect
[ -x "$tool" ] || fail "no schedule-inspect in $2/bin"
jobs_json() {
  HOME="$t/home" TZ=UTC env -u XDG_DATA_HOME "$tool" jobs --json > "$t/jobs.json"
}
for _ in $(seq 100); do
  jobs_json && grep -q '"SIGKILL"' "$t/jobs.json" && break
  sleep 0.05
done
python3 - "$t/jobs.json" "$(pid_of ok)" "$(pid_of three)" "$(pid_of killed)" \
  "$(pid_of sleeper)" <<'PY' || fail "jobs --json: $(cat "$t/jobs.json")"
import json, sys
doc = json.load(open(sys.argv[1]))
jobs = {j["key"]: j for j in doc["jobs"]}
want = {"ok": (0, None, False), "three": (3, None, False),
        "killed": (None, "SIGKILL", False), "sleeper": (None, None, True)}
for (key, (status, signal, running)), pid in zip(want.items(), sys.argv[2:]):
    job = jobs[key]
    assert job["last_pid"] == int(pid), (key, job)
    assert job["last_exit_status"] == status, (key, job)
    assert job["last_signal"] == signal, (key, job)
    assert job["running"] == running, (key, job)
PY

# The running job's end is logged once it is killed, while the helper runs.
kill_jobs
wait_for 4 ' after '
end_once "<4>job \"sleeper\" (pid $(pid_of sleeper)) was killed by signal SIGKILL after "
stop_helper "$h"
[ "$(grep -c 'started job' "$log")" = 4 ] || fail "a job started twice"
echo PASS
