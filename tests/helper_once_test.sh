#!/usr/bin/env bash
# The real helper keeps its promise when things go wrong around it: only the
# real host starts, each minute's jobs start once with two helpers, across a
# restart and a wall-clock step back, jobs outlive a Ctrl-C of the helper's
# process group, and a stop during a long pass ends it before the next start.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"

# One job per minute 10:58 .. 11:05, so a start names its minute.
minute_jobs="{'Jobs': {('m%02d%02d' % (h, m)): {'time': '%d %d * * *' % (m, h),
    'command': ['m%02d%02d' % (h, m)]} for h, m in [(10, 58), (10, 59),
    (11, 0), (11, 1), (11, 2), (11, 3), (11, 4), (11, 5)]}}"
reset() {
  end_started
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.* "$t/x" "$t/MacOS"
  stage_host
}

echo "== two helpers for one user"
reset
write_schedule "$minute_jobs"
start_helper first FAKETIME="@2026-12-16 10:58:50 x10"
# The second starts once the first holds the lock and judged 10:58.
for _ in $(seq 200); do [ "$(count m1058)" = 1 ] && break; sleep 0.02; done
start_helper second FAKETIME="@2026-12-16 10:58:51 x10"
sleep 3.4            # fake 10:59:25; the first has judged 10:58 and 10:59
kill -KILL "$first"; wait "$first" 2>/dev/null || true
sleep 5              # fake 11:00:15; the second took over for 11:00
stop_helper "$second"
expect_once m1058 m1059 m1100
none_twice
grep -q "another ScheduleHelper (pid $first) is running; waiting for it to end" \
  "$t/stderr.second" || fail "the second helper did not say it waits"
# Besides the start and end lines of the job it took over, nothing.
[ "$(grep -cv 'started job\| after \| started (pid \| stopping on SIGTERM' "$t/stderr.second")" = 1 ] ||
  fail "the waiting helper said more"

echo "== a restart within the minute"
reset
write_schedule "$minute_jobs"
start_helper a FAKETIME="@2026-12-16 10:58:30 x10"
sleep 1              # fake 10:58:40
kill -KILL "$a"; wait "$a" 2>/dev/null || true
start_helper b FAKETIME="@2026-12-16 10:58:45 x10"   # as a unit restart would
sleep 2.5            # fake 10:59:10
stop_helper "$b"
expect_once m1058 m1059
none_twice

echo "== the wall clock stepped back 3 s between passes"
reset
write_schedule "$minute_jobs"
echo "@2026-12-16 10:58:58" > "$t/clock"
start_helper c FAKETIME_TIMESTAMP_FILE="$t/clock" FAKETIME_DONT_FAKE_MONOTONIC=1
sleep 1.2            # the first pass judged 10:58 and armed 3 s ahead
echo "@2026-12-16 10:58:56" > "$t/clock"
# The next pass lands in 10:58 once more; the one after it in 10:59.
for _ in $(seq 200); do [ "$(count m1059)" != 0 ] && break; sleep 0.05; done
stop_helper "$c"
expect_once m1058 m1059
none_twice

echo "== a helper outside a host bundle starts nothing, even a planted host"
reset
write_schedule "{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']}}}"
mkdir -p "$t/x/build/bin" "$t/MacOS"
cp "$helper" "$t/x/build/bin/ScheduleHelper"
cp "$host" "$t/MacOS/Corvada Fundix for MySQL"   # three folders up from bin
env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" \
  "$t/x/build/bin/ScheduleHelper" 2> "$t/stderr.bare" &
bare=$!
sleep 1
stop_helper "$bare"
[ ! -s "$starts" ] || fail "a planted host started: $(cat "$starts")"
grep -qF "error in job \"every\": no host executable: bundle path \"$t/x/build/bin\" is not <host>/Contents/Library/LoginItems/<name>.app: \"bin\" is not <name>.app" \
  "$t/stderr.bare" || fail "no line for the bare build"

echo "== a host in a folder others may write to is not started"
reset
write_schedule "{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']}}}"
chmod 777 "$t/Host.app/Contents/MacOS"
start_helper w FAKETIME="@2026-12-16 10:58:50 x10"
sleep 1
stop_helper "$w"
[ ! -s "$starts" ] || fail "a host others could change started"
grep -qF "error in job \"every\": cannot start \"$host\": folder \"$t/Host.app/Contents/MacOS\" is writable by others" \
  "$t/stderr.w" || fail "no line for the writable folder"
chmod 755 "$t/Host.app/Contents/MacOS"

echo "== jobs outlive a Ctrl-C of the helper's process group"
reset
write_schedule "{'Jobs': {'long': {'time': '* * * * *', 'command': ['sleep']}}}"
echo "@2026-12-16 10:58:50 x10" > "$t/clock"
# A process group of its own, as a terminal's foreground job would be.
env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC \
  LD_PRELOAD="$libfaketime" FAKETIME_TIMESTAMP_FILE="$t/clock" \
  setsid "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr.group" &
group=$!
for _ in $(seq 100); do [ -s "$starts" ] && break; sleep 0.05; done
[ -s "$starts" ] || fail "the job did not start"
for _ in $(seq 100); do [ -s "$starts.pids" ] && break; sleep 0.05; done
[ "$(running_jobs)" = 1 ] || fail "the job is not running"
kill -INT -- "-$group"
status=0; wait "$group" || status=$?
[ "$status" = 0 ] || fail "helper exited with $status after SIGINT"
sleep 0.2
[ "$(running_jobs)" = 1 ] || fail "the running job ended with the helper"
kill_jobs

echo "== a stop during a pass of 2,000 never-ending jobs"
reset
write_schedule "{'Jobs': {('j%04d' % i): {'time': '* * * * *', 'command': ['sleep']} for i in range(2000)}}"
start_helper big FAKETIME="@2026-12-16 10:58:50"
for _ in $(seq 600); do [ "$(wc -l < "$starts")" -ge 300 ] && break; sleep 0.05; done
started=$(wc -l < "$starts")
[ "$started" -ge 300 ] || fail "only $started jobs started"
stop_helper "$big"
# Quick because the stop is asked before every start: the pass says how
# many it left, and exactly those never started (counted, not timed).
line=$(grep -o 'stopping: [0-9]* due jobs not started' "$t/stderr.big") ||
  fail "no line for the stop"
left=$(echo "$line" | grep -o '[0-9][0-9]*')
# Each started job writes its line itself: wait for the last of them.
for _ in $(seq 600); do
  [ $(( $(wc -l < "$starts") + left )) -ge 2000 ] && break
  sleep 0.05
done
total=$(wc -l < "$starts")
echo "stopped after $started starts; $total started, $left left"
[ "$total" -lt 2000 ] || fail "the pass ran to its end after the stop"
[ $(( total + left )) = 2000 ] ||
  fail "$total started and $left left of 2000 jobs"
[ "$(running_jobs)" -ge "$started" ] || fail "jobs ended with the helper"
kill_jobs
echo "ok"
