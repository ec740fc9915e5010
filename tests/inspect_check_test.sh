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
       "oci": {"LANG": "C.UTF-8", "PATH": "/usr/bin:/bin", "HOME": "/home/u"}}'

# --- no schedule yet: nothing is scheduled (0, said on stderr), nothing created
run check --helper "$helper"
expect_status 0 "check without a schedule"
expect_line "schedule: $schedule" "check without a schedule"
[[ $err == "schedule-inspect: $schedule does not exist: nothing is scheduled" ]] ||
  fail "check without a schedule said on stderr: $err"
[[ ! -e $HOME/.local ]] || fail "check created folders under the home"
# Every command that reads the schedule says the same, with status 0.
for command in "week" "run --list" "status"; do
  # shellcheck disable=SC2086
  run $command --helper "$helper"
  [[ $rc == 0 || ($command == status && $rc == 1) ]] ||
    fail "$command without a schedule exited $rc: $err"
  [[ $out$err == *"nothing is scheduled"* ]] ||
    fail "$command without a schedule said: $out $err"
done
[[ ! -e $HOME/.local ]] || fail "a command created folders under the home"

# --- a good schedule at the helper's own place: no problems ------------------------
mkdir -p "$support"
write_plist "$schedule" xml "$good"
run check --helper "$helper" --from "2026-12-16 10:31"
expect_status 0 "check of a good schedule"
[[ $out == "schedule: $schedule
host executable: $host (found)
environment: oci, 3 variables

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

# Without --helper, from the build folder: the helper beside the tool is in
# no bundle, so the host is not checked and the good schedule passes.
run check --from "2026-12-16 10:31"
expect_status 0 "check with the default helper"
expect_line "host executable: not checked (no helper in its bundle; name one with --helper)" \
  "check with the default helper"
# A named helper whose bundle has no host: an error.
mkdir -p "$tmp/Empty.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/MacOS"
cp "$build/bin/ScheduleHelper" "$tmp/Empty.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/MacOS/"
run check --from "2026-12-16 10:31" --helper "$tmp/Empty.app/Contents/Library/LoginItems/ScheduleHelper.app/Contents/MacOS/ScheduleHelper"
expect_status 1 "check with a helper whose bundle has no host"
expect_text "error: the host executable $tmp/Empty.app/Contents/MacOS/Corvada Fundix for MySQL does not exist: no job starts" \
  "check with a helper whose bundle has no host"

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
  'error: oci value of LANG is not a string: no job starts: make oci a dictionary of strings' \
  '  warning: day of week: "mon" is not a plain number and reads as 0: write 1 for Monday (this locale'"'"'s week starts on Sunday)' \
  '  warning: day of month and day of week are both restricted: a day must match both, not either as in cron: for either, make two jobs, one with each field' \
  "  warning: minute: '*' means every value only when it is the whole field; in \"*,5\" it reads as 0: write * alone for every value, or list the values" \
  '  warning: stray space: the text is cut at every single space, so an empty field appears and the fields after it move one place on: write "30 2 * * *"' \
  '  warning: day of week: 7 lies outside 0-6 and never matches: Sunday is 0 here: write 0' \
  '  error: never due: the day of week field allows no value a clock can show' \
  '  error: no command: the job would not start: write command as an array of strings' \
  '  error: command is not an array of strings: the job would not start: write command as an array of strings' \
  '  error: no time: never due' \
  '  error: time is not a string: never due' \
  '  error: the entry is not a dictionary: never due' \
  '10 jobs, 8 errors, 8 warnings'; do
  expect_line "$line" "check of a bad schedule"
done

# A file the helper would refuse: readable, but a problem.
cp "$schedule" "$tmp/open.plist"
chmod 606 "$tmp/open.plist"
run check --helper "$helper" "$tmp/open.plist"
expect_status 1 "check of a file others may write"
expect_line "error: the helper refuses this file (writable by others): no job runs: chmod o-w \"$tmp/open.plist\"" "check of a file others may write"
if [[ $(id -u) == 0 ]]; then
  cp "$schedule" "$tmp/foreign.plist"
  chown 4242 "$tmp/foreign.plist"
  run check --helper "$helper" "$tmp/foreign.plist"
  expect_status 1 "check of another user's file"
  expect_text "error: the helper refuses this file (owned by user 4242" "check of another user's file"
fi

# --- files that are no schedule: status 2 ----------------------------------------
printf 'not a property list' >"$tmp/junk.plist"
write_plist "$tmp/array.plist" xml '["Jobs"]'
head -c 100 "$tmp/binary.plist" >"$tmp/cut.plist"
mkdir "$tmp/folder.plist"
for file in junk array cut folder; do
  run check "$tmp/$file.plist"
  expect_status 2 "check of $file.plist"
  expect_text "error: " "check of $file.plist"
  [[ $err == schedule-inspect:* ]] || fail "check of $file.plist: no error on stderr"
done
# Keys are case-sensitive: "jobs" is no "Jobs".
write_plist "$tmp/case.plist" xml '{"jobs": {"a": {"time": "* * * * *", "command": []}}}'
run check "$tmp/case.plist"
expect_status 1 "check of lower-case jobs"
expect_line 'warning: "jobs" is not "Jobs" (keys are case-sensitive): write Jobs' "check of lower-case jobs"
# A key the helper does not read is named, with what was meant; each entry
# by its own keys (another job's "Timesheet" is no "time").
write_plist "$tmp/typo.plist" xml '{"Jobs": {
    "typo": {"tme": "0 9 * * *", "command": []},
    "cased": {"time": "0 9 * * *", "Command": []},
    "Timesheet export": {"time": "0 9 * * *", "command": []},
    "timeless": {"command": []}}}'
run check "$tmp/typo.plist"
expect_status 1 "check of a typo'd key"
expect_line '  warning: unknown key "tme": the helper ignores it; did you mean "time"?: write time' "check of a typo'd key"
expect_line '  warning: "Command" is not "command" (keys are case-sensitive): write command' "check of a typo'd key"
[[ $(grep -c 'is not "time"' "$tmp/out") == 0 ]] || fail "a hint from another job's key: $out"
expect_line '4 jobs, 3 errors, 2 warnings' "check of a typo'd key"
# "@daily" is one field: never due, with cron's meaning as the fix.
write_plist "$tmp/daily.plist" xml '{"Jobs": {"a": {"time": "@daily", "command": []}}}'
run check "$tmp/daily.plist"
expect_status 1 "check of @daily"
expect_line '  error: never due: it has fewer than five fields: write 0 0 * * *' "check of @daily"

# --- --json: one document, parsed back ---------------------------------------------
run check --json --helper "$helper" --from "2026-12-16 10:31" "$tmp/bad.plist"
expect_status 1 "check --json"
python3 -m json.tool "$tmp/out" >/dev/null || fail "check --json is not JSON: $out"
# Read back against its description in schedule-inspect(1): the members the
# manual lists under JSON, and no others.
python3 - "$tmp/out" "$tmp/bad.plist" "$src/man/schedule-inspect.1.scd" <<'PY' || fail "check --json content: $out"
import json, re, sys
report = json.load(open(sys.argv[1]))
manual = open(sys.argv[3]).read().split("\n# JSON\n")[1].split("\n# ")[0]
manual = manual.split("*check --json* writes one JSON object:")[1]
manual = manual.split("writes one JSON object:")[0].split("\nA finding is")[0]
described = re.findall(r"^\*([a-z_]+)\*(?:, \*([a-z_]+)\*)?$", manual, re.M)
members = {name for pair in described for name in pair if name}
assert set(report) == members, (sorted(report), sorted(members))
assert report["schema_version"] == 1
assert report["file"] == sys.argv[2], report["file"]
assert report["state"] == "problems"
assert report["checked_from"] == "2026-12-16T10:31:00+01:00", report["checked_from"]
assert report["error"] is None
assert report["host"] == {"checked": True, "path": report["host"]["path"], "usable": True}
assert report["environment"] == {"source": "unusable", "variables": None}
jobs = {job["key"]: job for job in report["jobs"]}
assert len(jobs) == 10
assert jobs["names"]["time"] == "0 9 * * mon"
assert jobs["names"]["command"] == ["a"]
assert jobs["names"]["next_due"] == "2026-12-20T09:00:00+01:00"
mon = [f for f in jobs["names"]["findings"] if f["code"] == "not-a-number"][0]
assert mon == {"code": "not-a-number", "severity": "warning", "field": "time.day_of_week",
               "message": 'day of week: "mon" is not a plain number and reads as 0',
               "fix": "write 1 for Monday (this locale's week starts on Sunday)"}, mon
assert jobs["no-time"]["time"] is None and jobs["no-time"]["next_due"] is None
assert jobs["no-time"]["findings"][0]["severity"] == "error"
assert jobs["no-command"]["command"] is None
assert [f["code"] for f in report["findings"]] == ["bad-oci"]
findings = report["findings"] + [f for j in report["jobs"] for f in j["findings"]]
assert all(set(f) == {"code", "severity", "field", "message", "fix"} for f in findings)
assert report["errors"] == sum(f["severity"] == "error" for f in findings) == 8
assert report["warnings"] == sum(f["severity"] == "warning" for f in findings) == 8
PY
run check --json "$tmp/junk.plist"
expect_status 2 "check --json of junk"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["state"] == "unreadable" and r["error"]' "$tmp/out" ||
  fail "check --json of junk: $out"
# A FILE named that does not exist is an error: only the helper's own file
# may be missing (nothing is scheduled, above).
run check --json "$tmp/missing.plist"
expect_status 2 "check --json of a missing file"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["state"] == "unreadable" and r["error"].endswith("missing.plist does not exist") and r["jobs"] == []' "$tmp/out" ||
  fail "check --json of a missing file: $out"
for command in "check" "week" "run --list --file"; do
  # shellcheck disable=SC2086
  run $command "$tmp/missing.plist"
  [[ $rc == 2 && $err == "schedule-inspect: "*"$tmp/missing.plist"* ]] ||
    fail "$command of a missing file: $rc $err"
done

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
job_folder="$HOME/Library/Group Containers/Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job"
run write-cmd "backup now"
expect_status 0 "write-cmd TEXT"
[[ $(cat "$out") == "backup now" ]] || fail "write-cmd wrote: $(cat "$out")"
# The path printed is resolved: no "..".
[[ $out == "$(cd "$job_folder" && pwd -P)/1.cmd" ]] ||
  fail "write-cmd printed $out, not the resolved 1.cmd of the job folder"
run write-cmd --help
[[ $out == *"Group Containers/Q5ZK8WT3NX."*".scheduleGroup/job"* ]] ||
  fail "write-cmd --help does not say where it writes: $out"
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
mkdir -p "$HOME/Library"
printf 'in the way' >"$HOME/Library/Group Containers"
run write-cmd "x"
expect_status 1 "write-cmd into a blocked folder"
[[ -z $out ]] || fail "write-cmd printed a path on failure: $out"
[[ $err == *"error in writing file: $HOME/Library/Group Containers/"* ]] ||
  fail "write-cmd error: $err"
# A sandbox container's home: the same folder of the Library that holds it,
# and nothing outside that home.
export HOME=$tmp/s/home/Library/Containers/com.orvel.Corvada12.ScheduleHelper/Data
mkdir -p "$HOME"
run write-cmd "boxed"
expect_status 0 "write-cmd from a container's home"
[[ $out == "$(cd "$tmp/s/home" && pwd -P)/Library/Group Containers/Q5ZK8WT3NX.com.orvel.Corvada12.scheduleGroup/job/1.cmd" ]] ||
  fail "write-cmd from a container's home wrote $out"
[[ $(ls -A "$tmp/s") == home ]] || fail "write-cmd wrote outside the home: $(ls -A "$tmp/s")"

echo "inspect_check_test: all passed"
