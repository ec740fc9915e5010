#!/usr/bin/env bash
# The real helper and schedule-inspect start only a host that nobody but
# root or the user can change: a folder its group may write to, or another
# user's link in place of the host, starts nothing and is named. Only the
# user decides what the host runs: a schedule its group may write starts
# nothing, and check and status say so. What the helper makes is the user's
# alone whatever the umask. A thousand jobs refused alike give at most
# eleven lines.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"
tool=$(cd "$2" && pwd)/bin/schedule-inspect
[ -x "$tool" ] || fail "no schedule-inspect at $tool"

every="{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']}}}"
reset() {
  kill_jobs
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.* "$t/other"
  stage_host
}
# inspect COMMAND...: as the helper's user would, with the staged home.
inspect() { env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC "$@"; }
# wait_line FILE TEXT: waits up to 5 s for TEXT in FILE.
wait_line() {
  for _ in $(seq 100); do grep -qF "$2" "$1" && return 0; sleep 0.05; done
  fail "no line \"$2\" in $1"
}

echo "== a host in a folder its group may write to is not started"
reset
write_schedule "$every"
chmod 2775 "$t/Host.app/Contents/MacOS"
start_helper g FAKETIME="@2026-12-16 10:58:50"
wait_line "$t/stderr.g" "error in job \"every\": cannot start \"$host\": folder \"$t/Host.app/Contents/MacOS\" is writable by its group"
stop_helper "$g"
[ ! -s "$starts" ] || fail "a host the group could change started"
inspect "$tool" check --helper "$bundle/Contents/MacOS/ScheduleHelper" > "$t/check.out" 2>&1 && fail "check found nothing"
grep -qF "is writable by its group" "$t/check.out" || fail "check did not name the folder: $(cat "$t/check.out")"

echo "== another user's link in place of the host is not started"
if [ "$(id -u)" != 0 ]; then
  echo "(skipped: giving a link away needs root)"
else
  reset
  write_schedule "$every"
  mkdir -p "$t/other"
  cp "$host" "$t/other/host"
  rm "$host"
  ln -s "$t/other/host" "$host"
  chown -h 4321:4321 "$host"
  start_helper l FAKETIME="@2026-12-16 10:58:50"
  wait_line "$t/stderr.l" "error in job \"every\": cannot start \"$host\": link \"$host\" is owned by user 4321"
  stop_helper "$l"
  [ ! -s "$starts" ] || fail "the helper started another user's link"
  status=0
  inspect "$tool" run --helper "$bundle/Contents/MacOS/ScheduleHelper" every \
    > "$t/run.out" 2> "$t/run.err" || status=$?
  [ "$status" = 1 ] || fail "run of another user's link exited $status"
  grep -qF "link \"$host\" is owned by user 4321" "$t/run.err" ||
    fail "run said: $(cat "$t/run.err")"
  sleep 0.3
  [ ! -s "$starts" ] || fail "run started another user's link"
fi

echo "== a schedule its group may write starts nothing, with one line a pass"
reset
# Its environment would load a library of the group's into the host; the
# stand-in host is told where to note a start, as oci is its whole
# environment.
write_schedule "{'Jobs': {'every': {'time': '* * * * *', 'command': ['every']}}, 'oci': {'LD_PRELOAD': '$t/evil.so', 'E2E_OUT': '$starts'}}"
chmod 664 "$support/schedule.plist"
# 10:58:50 ten times faster: passes at 10:58:50, 10:59:01, 11:00:01.
start_helper w FAKETIME="@2026-12-16 10:58:50 x10"
sleep 10
stop_helper "$w"
[ ! -s "$starts" ] || fail "a schedule the group could write started $(cat "$starts")"
! grep -q "started job" "$t/stderr.w" || fail "a schedule the group could write started a job"
refusal="error in schedule file \"$support/schedule.plist\": writable by its group"
lines=$(grep -cF "$refusal" "$t/stderr.w" || true)
[ "$lines" = 3 ] || fail "$lines lines say why, want one for each of 3 passes"
status=0
inspect "$tool" check --json > "$t/check.json" 2>&1 || status=$?
[ "$status" = 1 ] || fail "check exited $status: $(cat "$t/check.json")"
python3 - "$t/check.json" <<'PY' || fail "check did not report untrusted-schedule: $(cat "$t/check.json")"
import json, sys
report = json.load(open(sys.argv[1]))
found = [f for f in report['findings'] if f['code'] == 'untrusted-schedule']
assert found and found[0]['severity'] == 'error', report['findings']
assert 'writable by its group' in found[0]['message'], found
PY
inspect "$tool" status > "$t/status.out" 2>&1 || true
grep -qF "refused: the helper refuses this file (writable by its group)" "$t/status.out" ||
  fail "status did not show the refusal: $(cat "$t/status.out")"
# The user's own schedule (0600, no oci: the stand-in host needs E2E_OUT)
# starts the job.
write_schedule "$every"
# Long after the last judged minute: only the current one is judged.
start_helper m FAKETIME="@2026-12-16 12:00:00"
for _ in $(seq 100); do [ -s "$starts" ] && break; sleep 0.05; done
stop_helper "$m"
[ "$(count every)" = 1 ] || fail "the user's schedule started every $(count every) times"

echo "== a folder its group may write, on the way from the home, is as bad"
reset
write_schedule "$every"
chmod 2775 "$t/home/.local"
start_helper f FAKETIME="@2026-12-16 10:58:50"
wait_line "$t/stderr.f" "error in schedule file \"$support/schedule.plist\": folder \"$t/home/.local\" is writable by its group"
stop_helper "$f"
[ ! -s "$starts" ] || fail "a schedule in a folder the group could write started"

echo "== with umask 002, folders made are 0700 and command files 0600"
reset
rm -rf "$t/home"
mkdir -m 700 "$t/home"
umask 002
start_helper u FAKETIME="@2026-12-16 10:58:50"
umask 022
for _ in $(seq 100); do [ -d "$support" ] && break; sleep 0.05; done
sleep 0.3
stop_helper "$u"
for folder in "$t/home/.local" "$t/home/.local/share" "$t/home/.local/share/Quillbrook Labs" \
    "$t/home/.local/share/Quillbrook Labs/Corvada CC" "$support"; do
  mode=$(stat -c %a "$folder")
  [ "$mode" = 700 ] || fail "$folder was made $mode"
done
written=$(umask 002 && inspect "$tool" write-cmd "text")
mode=$(stat -c %a "$written")
[ "$mode" = 600 ] || fail "$written was made $mode"
folder=$(dirname "$written")
while [ "$folder" != "$t/home" ]; do
  mode=$(stat -c %a "$folder")
  [ "$mode" = 700 ] || fail "$folder was made $mode"
  folder=$(dirname "$folder")
done

echo "== a thousand jobs refused alike give eleven lines"
reset
write_schedule "{'Jobs': {('j%04d' % i): {'time': '* * * * *', 'command': ['j']} for i in range(1000)}}"
rm "$host"
start_helper n FAKETIME="@2026-12-16 10:58:50"
wait_line "$t/stderr.n" "error in 990 more jobs: cannot start \"$host\": No such file or directory"
stop_helper "$n"
lines=$(grep -cv ' started (pid \| stopping on SIGTERM' "$t/stderr.n")
[ "$lines" = 11 ] || fail "$lines lines for a thousand refused jobs"

echo "helper_trust_test: all passed"
