#!/usr/bin/env bash
# schedule-inspect check, week and write-cmd as processes, on schedule files
# written by tools that are not ours (python3's plistlib, XML and binary, and
# plistutil), in a throwaway home with a staged host bundle.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/inspect_lib.sh
source "$(dirname "$0")/inspect_lib.sh"
[[ -x $build/bin/ScheduleHelper ]] || fail "no ScheduleHelper in $build/bin"
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
export TZ=Europe/Berlin LC_ALL=C HOME=$tmp/home
unset XDG_DATA_HOME LOCPATH

# The helper inside the host's bundle, and a host executable beside it.
host_app=$tmp/Host.app
helper=$host_app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/MacOS/ScheduleHelper
host=$host_app/Contents/MacOS/Corvada\ Fundix\ for\ MySQL
mkdir -p "$(dirname "$helper")" "$(dirname "$host")" "$HOME"
cp "$build/bin/ScheduleHelper" "$helper"
printf '#!/bin/sh\necho "$@"\n' >"$host"
chmod 755 "$host"
support="$HOME/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
schedule=$support/schedule.plist

# write_plist FILE FORMAT PYTHON-EXPRESSION: the value, through plistlib.
write_plist() {
  python3 - "$1" "$2" "$3" <<'PY'
import plistlib, sys
path, fmt, expr = sys.argv[1:]
value = eval(expr)
with open(path, "wb") as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_BINARY if fmt == "binary" else plistlib.FMT_XML, sort_keys=False)
PY
  chmod 600 "$1"
}

expect_status() {
  [[ $rc == "$1" ]] || fail "$2 exited $rc, not $1: $out $err"
}
expect_line() {
  grep -qxF -- "$1" "$tmp/out" || fail "$2 lacks the line: $1
$out"
}
expect_text() {
  grep -qF -- "$1" "$tmp/out" || fail "$2 lacks: $1
$out"
}

good='{"Jobs": {"backup": {"time": "30 2 * * 1-5", "command": ["--backup", "main db"]},
                "tick": {"time": "*/15 * * * *", "command": ["--tick"]}},
       "oci": {"LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}}'

# --- no schedule yet: cannot be read (2), and nothing is created --------------
run check --helper "$helper"
expect_status 2 "check without a schedule"
expect_line "schedule: $schedule" "check without a schedule"
[[ ! -e $HOME/.local ]] || fail "check created folders under the home"

# --- a good schedule at the helper's own place: no problems ------------------------
mkdir -p "$support"
write_plist "$schedule" xml "$good"
run check --helper "$helper" --from "2026-12-16 10:31"
expect_status 0 "check of a good schedule"
[[ $out == "schedule: $schedule
host executable: $host (found)
environment: oci, 2 variables

job \"backup\"
  time: \"30 2 * * 1-5\"
  command: [\"--backup\",\"main db\"]
  next due: 2026-12-17 02:30 +0100

job \"tick\"
  time: \"*/15 * * * *\"
  command: [\"--tick\"]
  next due: 2026-12-16 10:45 +0100

2 jobs, no problems found" ]] || fail "check of a good schedule printed:
$out"

# The same schedule in binary, and converted by plistutil: the same report.
write_plist "$tmp/binary.plist" binary "$good"
run check --helper "$helper" --from "2026-12-16 10:31" "$tmp/binary.plist"
expect_status 0 "check of a binary schedule"
sed 1d "$tmp/out" >"$tmp/binary.txt"
run check --helper "$helper" --from "2026-12-16 10:31"
sed 1d "$tmp/out" >"$tmp/xml.txt"
cmp -s "$tmp/binary.txt" "$tmp/xml.txt" || fail "binary and XML reports differ"
if command -v plistutil >/dev/null; then
  plistutil -i "$tmp/binary.plist" -o "$tmp/converted.plist" -f xml
  chmod 600 "$tmp/converted.plist"
  run check --helper "$helper" --from "2026-12-16 10:31" "$tmp/converted.plist"
  expect_status 0 "check of a plistutil file"
  sed 1d "$tmp/out" | cmp -s - "$tmp/xml.txt" || fail "plistutil report differs: $out"
fi

# Without --helper the tool looks beside itself, where there is no host.
run check --from "2026-12-16 10:31"
expect_status 1 "check with the default helper"
expect_text "warning: the host executable" "check with the default helper"

# --- problems: status 1, each named ------------------------------------------------
write_plist "$tmp/bad.plist" xml '{"Jobs": {
    "names": {"time": "0 9 * * mon", "command": ["a"]},
    "both-days": {"time": "0 12 13 * 5", "command": ["a"]},
    "star": {"time": "*,5 * * * *", "command": ["a"]},
    "spaces": {"time": " 30 2 * * *", "command": ["a"]},
    "seven": {"time": "0 9 * * 7", "command": ["a"]},
    "no-command": {"time": "0 9 * * *"},
    "bad-command": {"time": "0 9 * * *", "command": "a b"},
    "no-time": {"command": ["a"]},
    "number-time": {"time": 5, "command": ["a"]},
    "not-a-dict": ["x"]},
  "oci": {"LANG": 1}}'
run check --helper "$helper" --from "2026-12-16 10:31" "$tmp/bad.plist"
expect_status 1 "check of a bad schedule"
for line in \
  'warning: oci value of LANG is not a string: no job starts' \
  '  warning: day of week: "mon" is not a plain number and reads as 0' \
  '  warning: day of month and day of week are both restricted: a day must match both, not either as in cron' \
  "  warning: minute: '*' means every value only when it is the whole field; in \"*,5\" it reads as 0" \
  '  warning: stray space: the text is cut at every single space, so an empty field appears and the fields after it move one place on' \
  '  warning: day of week: 7 lies outside 0-6 and never matches (7 is not Sunday here)' \
  '  warning: never due: the day of week field allows no value a clock can show' \
  '  warning: no command: the job would not start' \
  '  warning: command is not an array of strings: the job would not start' \
  '  warning: no time: never due' \
  '  warning: time is not a string: never due' \
  '  warning: the entry is not a dictionary: never due' \
  '10 jobs, 16 problems found'; do
  expect_line "$line" "check of a bad schedule"
done

# A file the helper would refuse: readable, but a problem.
cp "$schedule" "$tmp/open.plist"
chmod 606 "$tmp/open.plist"
run check --helper "$helper" "$tmp/open.plist"
expect_status 1 "check of a file others may write"
expect_line "warning: the helper refuses this file (writable by others): no job runs" "check of a file others may write"
if [[ $(id -u) == 0 ]]; then
  cp "$schedule" "$tmp/foreign.plist"
  chown 4242 "$tmp/foreign.plist"
  run check --helper "$helper" "$tmp/foreign.plist"
  expect_status 1 "check of another user's file"
  expect_text "warning: the helper refuses this file (owned by user 4242" "check of another user's file"
fi

# --- files that are no schedule: status 2 ----------------------------------------
printf 'not a property list' >"$tmp/junk.plist"
write_plist "$tmp/array.plist" xml '["Jobs"]'
head -c 100 "$tmp/binary.plist" >"$tmp/cut.plist"
mkdir "$tmp/folder.plist"
for file in junk array cut folder missing; do
  run check "$tmp/$file.plist"
  expect_status 2 "check of $file.plist"
  expect_text "error: " "check of $file.plist"
done

# --- --json: one document, parsed back ---------------------------------------------
run check --json --helper "$helper" --from "2026-12-16 10:31" "$tmp/bad.plist"
expect_status 1 "check --json"
python3 -m json.tool "$tmp/out" >/dev/null || fail "check --json is not JSON: $out"
python3 - "$tmp/out" "$tmp/bad.plist" <<'PY' || fail "check --json content: $out"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["file"] == sys.argv[2], report["file"]
assert report["readable"] is True
assert report["problems"] == 16, report["problems"]
jobs = {job["key"]: job for job in report["jobs"]}
assert len(jobs) == 10
assert jobs["names"]["time"] == "0 9 * * mon"
assert jobs["names"]["command"] == ["a"]
assert jobs["names"]["next_due"] == "2026-12-20 09:00 +0100"
assert any("mon" in w for w in jobs["names"]["warnings"])
assert jobs["no-time"]["time"] is None and jobs["no-time"]["next_due"] is None
assert jobs["no-command"]["command"] is None
assert report["warnings"] == ["oci value of LANG is not a string: no job starts"]
assert sum(len(j["warnings"]) for j in report["jobs"]) + len(report["warnings"]) == 16
PY
run check --json "$tmp/junk.plist"
expect_status 2 "check --json of junk"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["readable"] is False and r["error"]' "$tmp/out" ||
  fail "check --json of junk: $out"

# --- week ------------------------------------------------------------------
run week --from "2026-10-22 00:00"
expect_status 0 "week"
[[ $out != *$'\033'* ]] || fail "week writes colour into a pipe"
expect_line "Jobs starting in each hour, Thu 2026-10-22 to Wed 2026-10-28 (local time)" "week"
# Fall back on Sunday the 25th: hour 02 runs twice, still the same two jobs.
expect_line "Sun 2026-10-25  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1" "week"
expect_line "Thu 2026-10-22  1  1  2  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1" "week"
expect_line '  "backup": 5 starts' "week"
expect_line '  "tick": 676 starts' "week"
run week --from "2026-03-26 00:00"
expect_line "Sun 2026-03-29  1  1     1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1  1" "week in spring"
if command -v script >/dev/null; then
  script -qec "$(printf '%q ' "$tool" week --from "2026-10-22 00:00")" /dev/null >"$tmp/tty" </dev/null
  grep -q $'\033\\[' "$tmp/tty" || fail "week on a terminal has no colour"
fi
run week "$tmp/junk.plist"
expect_status 2 "week of junk"

# --- write-cmd ---------------------------------------------------------------
export HOME=$tmp/a/b/c/home
mkdir -p "$HOME"
job_folder="$tmp/a/Group Containers/Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job"
run write-cmd "backup now"
expect_status 0 "write-cmd TEXT"
[[ $(cat "$out") == "backup now" ]] || fail "write-cmd wrote: $(cat "$out")"
[[ $(cd "$(dirname "$out")" && pwd -P)/$(basename "$out") == "$(cd "$job_folder" && pwd -P)/1.cmd" ]] ||
  fail "write-cmd wrote $out, not 1.cmd in the job folder"
set +e
printf 'line one\nline two\n' | "$tool" write-cmd >"$tmp/out" 2>"$tmp/err"
rc=$?
set -e
expect_status 0 "write-cmd from standard input"
[[ $(cat "$tmp/out") == */2.cmd ]] || fail "second file is $(cat "$tmp/out")"
cmp -s "$(cat "$tmp/out")" <(printf 'line one\nline two\n') || fail "write-cmd from standard input wrote other bytes"
# A plain file where the group containers folder must go.
export HOME=$tmp/x/y/z/home
mkdir -p "$HOME"
printf 'in the way' >"$tmp/x/Group Containers"
run write-cmd "x"
expect_status 1 "write-cmd into a blocked folder"
[[ -z $out ]] || fail "write-cmd printed a path on failure: $out"
[[ $err == *"error in writing file"* ]] || fail "write-cmd error: $err"

echo "inspect_check_test: all passed"
