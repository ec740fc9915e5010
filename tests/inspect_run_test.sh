#!/usr/bin/env bash
# schedule-inspect run and status as processes. run starts a job exactly as
# the real helper does: both start the recorder as the host in the same
# staged bundle, and the two records (arguments, environment, session) must
# agree; what the helper refuses, run refuses with the same reason. status
# is asked with no helper running and with one holding the lock.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/inspect_lib.sh
source "$(dirname "$0")/inspect_lib.sh"
recorder=$build/bin/sh_recorder
[[ -x $build/bin/ScheduleHelper ]] || fail "no ScheduleHelper in $build/bin"
[[ -x $recorder ]] || fail "no sh_recorder in $build/bin"
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
export TZ=UTC LC_ALL=C HOME=$tmp/home
unset XDG_DATA_HOME LOCPATH XDG_RUNTIME_DIR

helper_pid= holder_pid=
stop() {
  local pid
  for pid in $helper_pid $holder_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  helper_pid= holder_pid=
}
trap 'stop; rm -rf "$tmp"' EXIT

bundle=$tmp/Host.app/Contents/Library/LoginItems/ScheduleHelper.app
helper=$bundle/Contents/MacOS/ScheduleHelper
macos=$tmp/Host.app/Contents/MacOS
mkdir -p "$(dirname "$helper")" "$macos" "$HOME"
cp "$build/bin/ScheduleHelper" "$helper"
cp "$recorder" "$macos/Corvada Fundix for MySQL"
support="$HOME/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
schedule=$support/schedule.plist
mkdir -p "$support"

# write_schedule PYTHON-EXPRESSION
write_schedule() {
  python3 -c 'import plistlib, sys; plistlib.dump(eval(sys.argv[2]), open(sys.argv[1], "wb"), sort_keys=False)' \
    "$schedule" "$1"
  chmod 600 "$schedule"
}

# The record the recorder leaves beside itself, as "kind value" lines.
take_record() {  # take_record NAME: waits for it, moves it to $tmp/NAME
  for _ in $(seq 200); do
    [[ -f $macos/record ]] && break
    sleep 0.05
  done
  [[ -f $macos/record ]] || fail "the host never started ($1)"
  tr '\0' '\n' <"$macos/record" >"$tmp/$1"
  rm -f "$macos/record"
}

# --- the helper's own start, for comparison ----------------------------------
write_schedule '{"Jobs": {"every": {"time": "* * * * *", "command": ["--run", "job one", ""]}},
                 "oci": {"LANG": "C.UTF-8", "GREETING": "hello there"}}'
"$helper" 2>"$tmp/helper.log" &
helper_pid=$!
take_record helper.rec
stop

run run --helper "$helper" every
[[ $rc == 0 ]] || fail "run exited $rc: $err"
[[ $out =~ ^[0-9]+$ ]] || fail "run printed no pid: $out"
take_record run.rec
grep -qxF "P$out" "$tmp/run.rec" || fail "run printed pid $out, the job was $(grep ^P "$tmp/run.rec")"
# Arguments and environment exactly as the helper gave them.
diff <(grep -E '^[AE]' "$tmp/helper.rec") <(grep -E '^[AE]' "$tmp/run.rec") ||
  fail "run started the job otherwise than the helper"
grep -qxF 'EGREETING=hello there' "$tmp/run.rec" || fail "oci did not reach the job"
# The same session arrangement: each job leads a session of its own.
own_session() { [[ $(grep ^P "$1" | cut -c2-) == $(grep ^S "$1" | cut -c2-) ]] && echo yes || echo no; }
[[ $(own_session "$tmp/helper.rec") == yes ]] || fail "the helper's job shares a session"
[[ $(own_session "$tmp/run.rec") == yes ]] ||
  fail "sessions differ: helper's job $(own_session "$tmp/helper.rec"), run's $(own_session "$tmp/run.rec")"

# --wait: the pid, then how it ended.
run run --wait --helper "$helper" every
[[ $rc == 0 ]] || fail "run --wait exited $rc: $err"
[[ $out =~ ^[0-9]+$'\n'"exited with status 0"$ ]] || fail "run --wait printed: $out"
take_record wait.rec
# A host that fails: its status is told, and run exits 1.
printf '#!/bin/sh\nexit 3\n' >"$macos/Corvada Fundix for MySQL"
run run --wait --helper "$helper" every
[[ $rc == 1 && $out == *$'\n'"exited with status 3" ]] || fail "run --wait of a failing job: $rc $out"

# --- what the helper refuses, run refuses with the same reason -----------------
cp "$recorder" "$macos/Corvada Fundix for MySQL"
write_schedule '{"Jobs": {"bad": {"time": "* * * * *", "command": "a b"}}}'
# The helper judges each minute once, kept in its lock: start afresh.
rm -f "$support/ScheduleHelper.lock"
"$helper" 2>"$tmp/helper.log" &
helper_pid=$!
for _ in $(seq 100); do
  grep -q 'error in job "bad"' "$tmp/helper.log" && break
  sleep 0.05
done
stop
helper_line=$(grep -o 'error in job "bad": .*' "$tmp/helper.log") || fail "the helper did not refuse: $(cat "$tmp/helper.log")"
run run --helper "$helper" bad
[[ $rc == 1 && -z $out ]] || fail "run of a bad job: $rc $out"
[[ $err == "schedule-inspect: $helper_line" ]] || fail "run said: $err, the helper: $helper_line"

write_schedule '{"Jobs": {"every": {"time": "* * * * *", "command": []}}}'
chmod 606 "$schedule"
run run --helper "$helper" every
[[ $rc == 1 && $err == "schedule-inspect: the helper refuses $schedule: writable by others" ]] ||
  fail "run of a refused file: $rc $err"
[[ ! -e $macos/record ]] || fail "run started a job of a refused file"
chmod 600 "$schedule"
run run --helper "$helper" nosuch
[[ $rc == 1 && $err == "schedule-inspect: no job \"nosuch\" in $schedule" ]] || fail "run of no such job: $rc $err"
# A key near one of the schedule's is suggested.
run run --helper "$helper" evrey
[[ $rc == 1 && $err == "schedule-inspect: no job \"evrey\" in $schedule; did you mean \"every\"?" ]] ||
  fail "run of a misspelled job: $rc $err"
run run --helper "$tmp/Host.app/x/y/ScheduleHelper" every   # no host in that bundle
[[ $rc == 1 && $err == *'error in job "every": no host executable: '* ]] || fail "run without a host: $rc $err"
printf 'junk' >"$tmp/junk.plist"
run run --helper "$helper" --file "$tmp/junk.plist" every
[[ $rc == 2 ]] || fail "run of junk exited $rc"

# --list: the keys, for completion.
write_schedule '{"Jobs": {"b": {"time": "* * * * *", "command": []}, "a key": {"time": "0 0 * * *", "command": []}}}'
run run --list
[[ $rc == 0 && $out == $'b\na key' ]] || fail "run --list: $out"
completions=$(bash -c 'source "$1"; COMP_WORDS=("$2" run ""); COMP_CWORD=2; _schedule_inspect; printf "%s\n" "${COMPREPLY[@]}"' \
  _ "$src/packaging/schedule-inspect.bash" "$tool")
[[ $completions == $'b\na\\ key' ]] || fail "completion of run offers: $completions"
# run --file F <Tab> offers F's keys, even where F's path holds a space.
mkdir -p "$tmp/other dir"
cat >"$tmp/other dir/s.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Jobs</key><dict>
<key>only-here</key><dict><key>time</key><string>0 9 * * *</string><key>command</key><array/></dict>
</dict></dict></plist>
PLIST
chmod 600 "$tmp/other dir/s.plist"
for typed in "$(printf '%q' "$tmp/other dir/s.plist")" "'$tmp/other dir/s.plist'"; do
  completions=$(bash -c 'source "$1"; COMP_WORDS=("$2" run --file "$3" ""); COMP_CWORD=4; _schedule_inspect; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$src/packaging/schedule-inspect.bash" "$tool" "$typed")
  [[ $completions == only-here ]] || fail "completion of run --file $typed offers: $completions"
done
# Paths complete as ls would: a space is quoted by bash (-o filenames).
grep -q 'compopt -o filenames' "$src/packaging/schedule-inspect.bash" ||
  fail "the completion does not complete paths as file names"
completions=$(bash -c 'source "$1"; COMP_WORDS=("$2" check "$3"); COMP_CWORD=2; _schedule_inspect; printf "%s\n" "${COMPREPLY[@]}"' \
  _ "$src/packaging/schedule-inspect.bash" "$tool" "$tmp/other")
[[ $completions == "$tmp/other dir" ]] || fail "completion of a path with a space offers: $completions"
run run --list --file "$tmp/junk.plist"
[[ $rc == 2 && -z $out && $err == "schedule-inspect: $tmp/junk.plist is not a property list"* ]] ||
  fail "run --list of a file that is no schedule: rc=$rc out=$out err=$err"

# --- status ------------------------------------------------------------------
run status
[[ $rc == 1 ]] || fail "status without a helper exited $rc"
[[ $out == "helper: not running for this user
lock: $support/ScheduleHelper.lock
"*"schedule: $schedule
schedule file (judged now by the helper's rules): accepted, 2 jobs
logged out: linger is "*"
at login: schedulehelper.service is "* ]] || fail "status without a helper printed:
$out"

# A helper holding the lock: pid and last judged minute. The lock is beside
# the schedule, whatever XDG_RUNTIME_DIR says.
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
lock=$support/ScheduleHelper.lock
printf '4242\n29437200\n' >"$lock"
run status
[[ $rc == 1 && $out == "helper: not running for this user"* ]] || fail "status with an unheld lock: $out"
# The helper's lock is on the support folder itself; the file only records.
# -o: only flock holds it, so that its end lets go of the lock.
flock -o -x "$support" sleep 60 &
holder_pid=$!
for _ in $(seq 100); do
  flock -n -s "$support" true || break
  sleep 0.05
done
run status
# The holder here is flock(1), in no host's bundle: status names no host to
# start from there and exits 1.
[[ $rc == 1 && $out == *$'\nhost: '* ]] || fail "status with a helper exited $rc: $out"
# The holder is named by the kernel's table of locks (the record's pid is
# not the holder here), and its minute lies long past: a holder that runs
# no pass is said.
[[ $out == "helper: running, pid $holder_pid"*"
lock: $lock
last judged: $(date -u -d @$((29437200 * 60)) '+%Y-%m-%d %H:%M +0000')
"*"warning: the last judged minute is "*" minutes behind the clock: the helper holds the lock but runs no pass"*"
schedule: $schedule
schedule file (judged now by the helper's rules): accepted, 2 jobs
"* ]] || fail "status with a helper printed:
$out"
# A record ahead of the clock is a warning.
printf '4242\n%s\n' $(( $(date +%s) / 60 + 365 * 24 * 60 )) >"$lock"
run status
[[ $rc == 1 && $out == *$'\nwarning: the last judged minute is 5256'*$' minutes ahead of the clock; a helper takes the clock as reset and drops it\n'* ]] ||
  fail "status with a record a year ahead printed:
$out"
printf '4242\n%s\n' $(( $(date +%s) / 60 + 10 )) >"$lock"
run status
[[ $out == *$'\nwarning: the last judged minute is '*$' minutes ahead of the clock; no job starts until the clock passes it\n'* ]] ||
  fail "status with a record minutes ahead printed:
$out"
printf 'garbage\n' >"$lock"
run status
[[ $out == *$'\nwarning: the lock\'s record is not a pid and a minute; the helper drops it\n'* ]] ||
  fail "status with a record that does not read printed:
$out"
chmod 606 "$schedule"
run status
[[ $rc == 1 && $out == *"schedule file (judged now by the helper's rules): refused: the helper refuses this file (writable by others): no job runs: chmod o-w \"$schedule\""* ]] ||
  fail "status of a refused file: $out"
stop
# The real helper takes the lock: status names its pid.
chmod 600 "$schedule"
rm -f "$lock"
"$helper" 2>"$tmp/helper.log" &
helper_pid=$!
unset XDG_RUNTIME_DIR   # status asked as `sudo -u` would
for _ in $(seq 200); do
  run status
  [[ $out == *"last judged: "* ]] && break
  sleep 0.05
done
# Read from the process: its executable and environment; the host checked
# is its own bundle's (this tool alone would check none).
[[ $out == "helper: running, pid $helper_pid, since "* ]] ||
  fail "status with the real helper: $rc $out $(cat "$tmp/helper.log")"
for line in "executable: \"$(readlink -f "$helper")\"" "time zone: TZ=\"UTC\"" \
  'week (LC_TIME): "C" (from LC_ALL)' "host: $macos/Corvada Fundix for MySQL"; do
  [[ $out == *$'\n'"$line"* ]] || fail "status with the real helper lacks $line: $out"
done
[[ $rc == 0 ]] || fail "status with the real helper exited $rc: $out"
[[ $out != *"behind the clock"* ]] || fail "status says a live helper lags: $out"
run status --json
python3 - "$tmp/out" "$helper_pid" "$(readlink -f "$helper")" <<'PY' || fail "status --json: $out"
import json, sys
status = json.load(open(sys.argv[1]))
assert status["running"] is True and status["pid"] == int(sys.argv[2]), status
assert status["exe"] == sys.argv[3], status["exe"]
assert status["zone"] == {"tz": "UTC", "name": "UTC"}, status["zone"]
assert status["locale"] == {"value": "C", "variable": "LC_ALL", "installed": True}, status["locale"]
assert status["last_judged"].endswith("+00:00") and status["lag_minutes"] is None, status
assert status["verdict"]["state"] == "accepted" and status["verdict"]["jobs"] == 2, status["verdict"]
assert isinstance(status["linger"], bool) and isinstance(status["enabled"], bool), status
assert "opt_out" in status and status["fine"] is True, status
PY
stop

# --- jobs judges in the running helper's zone, not this shell's -------------
# A helper under Auckland's zone: "a key" at 00:00 is midnight there.
TZ=Pacific/Auckland "$helper" 2>"$tmp/helper.log" &
helper_pid=$!
for _ in $(seq 200); do
  run status
  [[ $out == *"last judged: "* ]] && break
  sleep 0.05
done
TZ=UTC run jobs
[[ $rc == 0 ]] || fail "jobs with a helper exited $rc: $err"
[[ $(head -1 <<<"$out") == "times in the helper's zone: TZ=\"Pacific/Auckland\", week from \"C\" (pid $helper_pid)" ]] ||
  fail "jobs does not name the helper's zone: $out"
grep -qE '^[0-9-]+ 00:00 \+1[23]00  .*"a key"$' <<<"$out" || fail "jobs not in the helper's zone: $out"
TZ=UTC run jobs --json
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); z=r["zone"]; assert r["state"] == "ok" and z["source"] == "helper" and z["tz"] == "Pacific/Auckland", r' "$tmp/out" ||
  fail "jobs --json with a helper: $out"
stop
run jobs
[[ $rc == 1 && $err == *"warning: no helper runs for this user"* ]] || fail "jobs without a helper: $rc $err"
[[ $(head -1 <<<"$out") == "times in this tool's zone: TZ=\"UTC\" (no helper runs)" ]] ||
  fail "jobs without a helper: $out"
run status
[[ $rc == 1 && $out == "helper: not running for this user"* ]] || fail "status after the helper ended: $out"
# A relative XDG_RUNTIME_DIR is not used: the lock is in the support folder.
XDG_RUNTIME_DIR=relative run status
[[ $out == *"lock: $support/ScheduleHelper.lock"* ]] || fail "status with a relative XDG_RUNTIME_DIR: $out"

echo "inspect_run_test: all passed"
