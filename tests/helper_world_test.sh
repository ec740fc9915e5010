#!/usr/bin/env bash
# The real helper keeps its promise when the world around it changes: one
# lock whatever the environment of a second start, and a start with its
# standard error closed.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"

minute_jobs="{'Jobs': {('m%02d%02d' % (h, m)): {'time': '%d %d * * *' % (m, h),
    'command': ['m%02d%02d' % (h, m)]} for h, m in [(10, 58), (10, 59),
    (11, 0), (11, 1)]}}"
expect_once() {  # JOB...
  for job in "$@"; do
    [ "$(count "$job")" = 1 ] || fail "$job started $(count "$job") times, want 1"
  done
}
reset() {
  kill_jobs
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.* "$t/run"
  stage_host
}
lock="$support/ScheduleHelper.lock"

echo "== a helper with XDG_RUNTIME_DIR beside one without"
reset
write_schedule "$minute_jobs"
mkdir -m 700 "$t/run"
start_helper session FAKETIME="@2026-12-16 10:58:50 x10" XDG_RUNTIME_DIR="$t/run"
for _ in $(seq 200); do [ "$(count m1058)" = 1 ] && break; sleep 0.02; done
start_helper cron FAKETIME="@2026-12-16 10:58:51 x10"
sleep 2.5            # fake 10:59:15
stop_helper "$session"
stop_helper "$cron"
expect_once m1058 m1059
grep -q "another ScheduleHelper (pid $session) is running; waiting for it to end" \
  "$t/stderr.cron" || fail "the helper without XDG_RUNTIME_DIR did not wait"
[ -z "$(ls -A "$t/run")" ] || fail "a lock in the runtime folder: $(ls "$t/run")"

echo "== standard error closed, killed and restarted within the minute"
# On the real clock: libfaketime opens a file of its own before main, which
# would fill the closed descriptor first. No minute is waited for: each
# start is checked against the real minute it fell in.
reset
# A job refused every minute gives the helper a log line to write.
write_schedule "{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']},
    'bad': {'time': '* * * * *', 'command': 'not a list'}}}"
start_closed() {  # VAR
  env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC \
    "$bundle/Contents/MacOS/ScheduleHelper" 2>&- &
  printf -v "$1" '%s' "$!"
}
expect_record() {  # PID
  local record
  record=$(cat "$lock")
  [[ $record =~ ^$1$'\n'[0-9]+' '*$ ]] || fail "the lock's record was overwritten: $record"
}
start_closed a
for _ in $(seq 200); do [ "$(count every)" = 1 ] && break; sleep 0.02; done
[ "$(count every)" = 1 ] || fail "the job did not start"
sleep 0.3            # the refusal of "bad" is said after the record
kill -KILL "$a"; wait "$a" 2>/dev/null || true
expect_record "$a"
start_closed b
sleep 1
kill -KILL "$b"; wait "$b" 2>/dev/null || true
expect_record "$b"
twice=$(cut -d'|' -f1 "$starts" | awk '{print int($1 / 60)}' | sort | uniq -d)
[ -z "$twice" ] || fail "a minute's job started twice: $(cat "$starts")"
echo "ok"
