#!/usr/bin/env bash
# The real helper in a staged bundle, under an accelerated fake clock, for a
# few simulated minutes across an hour boundary: every due job starts exactly
# once per due minute, other jobs never, and SIGTERM ends it with status 0.
set -euo pipefail
src=$1 build=$2
helper=$build/bin/ScheduleHelper
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || { echo "libfaketime is not installed"; exit 77; }
[ -x "$helper" ] || { echo "no helper at $helper"; exit 1; }

t=$(mktemp -d)
pid=
cleanup() {
  # The helper, by pid; the jobs it started only append a line and end.
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$t"
}
trap cleanup EXIT

bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
mkdir -p "$bundle/Contents/MacOS" "$t/Host.app/Contents/MacOS" "$t/home"
cp "$helper" "$bundle/Contents/MacOS/ScheduleHelper"
host="$t/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
cat > "$host" <<'HOST'
#!/bin/sh
# Stand-in host: one line per start, stamped with the real time (a fake
# clock would start afresh in this process).
printf '%s|%s|%s\n' "$(env -u LD_PRELOAD date +%s.%N)" "$#" "$*" >> "$E2E_OUT"
HOST
chmod +x "$host"
export E2E_OUT="$t/starts"
: > "$E2E_OUT"

support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
mkdir -p "$support"
python3 - "$support/schedule.plist" <<'PY'
import plistlib, sys
jobs = {
    'every': {'time': '* * * * *', 'command': ['every', 'two words']},
    'top': {'time': '0 11 * * *', 'command': ['top']},
    'late': {'time': '59 10 * * *', 'command': ['late']},
    'never': {'time': '0 12 * * *', 'command': ['never']},
    'broken': {'time': '* * * *', 'command': ['broken']},
}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump({'Jobs': jobs}, f, fmt=plistlib.FMT_BINARY)
PY
chmod 600 "$support/schedule.plist"

# 10:58:50 running ten times faster: 25 real seconds pass 10:58..11:02.
# The library is preloaded directly (the faketime wrapper would stand
# between us and the helper's signals).
# A sanitized helper must accept the preload ahead of its runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
env -u XDG_DATA_HOME HOME="$t/home" TZ=UTC LD_PRELOAD="$libfaketime" \
  FAKETIME="@2026-12-16 10:58:50 x10" FAKETIME_NO_CACHE=1 \
  "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr" &
pid=$!
helper_pid=$pid
real_start=$(date +%s.%N)
sleep 25
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || { echo "helper exited with $status"; cat "$t/stderr"; exit 1; }

# Real start times back to the helper's fake minute: it began at
# 10:58:50 and runs ten times faster.
fake_start=$(date -u -d '2026-12-16 10:58:50' +%s)
awk -F'|' -v r="$real_start" -v f="$fake_start" 'BEGIN {OFS="|"}
  { t = int(f + ($1 - r) * 10); $1 = strftime("%H:%M", t, 1); print }' \
  "$E2E_OUT" > "$t/minutes"
mv "$t/minutes" "$E2E_OUT"
echo "starts:"; cat "$E2E_OUT"
fail=0
expect() {  # job minute count
  local n
  n=$(awk -F'|' -v j="$1" -v m="$2" '$1 == m && $3 ~ "^"j"( |$)" {c++} END {print c+0}' "$E2E_OUT")
  if [ "$n" != "$3" ]; then echo "FAIL: $1 at $2 started $n times, want $3"; fail=1; fi
}
for m in 10:58 10:59 11:00 11:01 11:02; do expect every $m 1; done
expect late 10:59 1
expect top 11:00 1
[ "$(grep -c '|top$' "$E2E_OUT")" = 1 ] || { echo "FAIL: top started off its minute"; fail=1; }
[ "$(grep -c '|late$' "$E2E_OUT")" = 1 ] || { echo "FAIL: late started off its minute"; fail=1; }
! grep -q 'never\|broken' "$E2E_OUT" || { echo "FAIL: a job that is never due started"; fail=1; }
# Arguments arrive one by one, blanks kept.
grep -q '^10:59|2|every two words$' "$E2E_OUT" || { echo "FAIL: arguments"; fail=1; }
[ -d "$support" ] || fail=1
# The helper's own start and stop, one line each.
grep -q " ScheduleHelper [^ ]* started (pid $helper_pid): support folder \"$support\", zone \"UTC\" (TZ), LC_TIME \"[^\"]*\" ([A-Z_]*\|none set), schedule: 5 jobs\$" \
  "$t/stderr" || { echo "FAIL: no start line"; cat "$t/stderr"; fail=1; }
grep -q " ScheduleHelper (pid $helper_pid) stopping on SIGTERM: \(no job\|[0-9]* jobs\?\) left running" \
  "$t/stderr" || { echo "FAIL: no stop line"; fail=1; }
# Every start and end of a job is logged; nothing else is.
grep -v ' started job "[a-z]*" (pid [0-9]*)$\| job "[a-z]*" (pid [0-9]*) exited with status 0 after \| ScheduleHelper [^ ]* started (pid [0-9]*): \| ScheduleHelper (pid [0-9]*) stopping on SIGTERM: ' \
  "$t/stderr" > "$t/other" || true
[ "$(grep -c ' ScheduleHelper [^ ]* started (pid \| ScheduleHelper (pid [0-9]*) stopping ' "$t/stderr")" = 2 ] ||
  { echo "FAIL: not one start and one stop line"; fail=1; }
[ ! -s "$t/other" ] || { echo "unexpected log lines:"; cat "$t/other"; fail=1; }
[ "$(grep -c ' started job ' "$t/stderr")" = "$(wc -l < "$E2E_OUT")" ] ||
  { echo "FAIL: not one start line per start"; cat "$t/stderr"; fail=1; }
exit $fail
