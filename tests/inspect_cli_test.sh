#!/usr/bin/env bash
# schedule-inspect as a process: help, usage errors (status 2, one line on
# standard error), and the outputs of due, expand and explain.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/inspect_lib.sh
source "$(dirname "$0")/inspect_lib.sh"
export TZ=UTC LC_ALL=C
unset LOCPATH


expect() {  # expect STATUS STDOUT ARGS...; of due, only the verdicts
  local status=$1 stdout=$2
  shift 2
  run "$@"
  [[ $1 != due ]] || out=$(sed -E 's/ +".*$//' <<<"$out")
  [[ $rc == "$status" ]] || fail "$* exited $rc, not $status (stderr: $err)"
  [[ $out == "$stdout" ]] || fail "$* printed:
$out
expected:
$stdout"
}

usage_error() {  # usage_error ARGS...
  run "$@"
  [[ $rc == 2 ]] || fail "$* exited $rc, not 2"
  [[ -z $out ]] || fail "$* printed on standard output: $out"
  [[ $(wc -l <"$tmp/err") == 1 ]] || fail "$* wrote not one line: $err"
  [[ $err == schedule-inspect:* ]] || fail "$* error lacks the tool's name: $err"
}

# --- the command table -------------------------------------------------------
# Every command the tool lists, in its table's order; the documented ones
# among them.
run commands
[[ $rc == 0 && -z $err ]] || fail "commands exited $rc: $err"
mapfile -t commands <<<"$out"
for command in due expand next explain check week run status jobs write-cmd commands; do
  [[ " ${commands[*]} " == *" $command "* ]] || fail "commands does not list $command: ${commands[*]}"
done
run commands --options
[[ $rc == 0 && $(cut -d' ' -f1 <<<"$out") == "$(printf '%s\n' "${commands[@]}")" ]] ||
  fail "commands --options lists other commands: $out"
grep -qxF 'run --wait --list --file= --helper= KEY' <<<"$out" || fail "commands --options: $out"
# The bash completion offers what the tool lists: its commands, and a
# command's own options.
complete_words() {  # complete_words WORD...: what completing the last offers
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _schedule_inspect; printf "%s\n" "${COMPREPLY[@]}"' _ "$src/packaging/schedule-inspect.bash" "$tool" "$@"
}
completions=$(complete_words "")
for command in "${commands[@]}" help; do
  grep -qxF -- "$command" <<<"$completions" || fail "completion lacks $command: $completions"
done
[[ $(complete_words run --) == $'--help\n--wait\n--list\n--file\n--helper' ]] ||
  fail "completion of run's options: $(complete_words run --)"
[[ $(complete_words help com) == commands ]] || fail "completion of help com: $(complete_words help com)"
# Each with its section in the manual.
sections=$(sed -n '/^# COMMANDS/,/^# OPTIONS/p' "$src/man/schedule-inspect.1.scd")
for command in "${commands[@]}"; do
  grep -q "^\*$command\*" <<<"$sections" || fail "schedule-inspect(1) has no section for $command"
done

# --- help ------------------------------------------------------------------
for command in "" "${commands[@]}"; do
  # shellcheck disable=SC2086
  run $command --help
  [[ $rc == 0 ]] || fail "$command --help exited $rc"
  [[ $out == *Usage:* ]] || fail "$command --help shows no usage: $out"
done
run --help
for command in "${commands[@]}"; do
  [[ $out == *"$command"* ]] || fail "--help does not name $command"
done

# --- usage errors --------------------------------------------------------------
usage_error
usage_error frobnicate
usage_error due --at "2026-12-16 10:30"                    # no SPEC
usage_error due --at "2026-02-30 10:30" "* * * * *"        # no such day
usage_error due --at "2026-12-16 10:30:00" "* * * * *"
usage_error expand --position 5 "*"
usage_error expand --position x "*"
usage_error expand "*"
usage_error expand --position 0 a b
usage_error expand --position 0 "*" --position 1   # given twice
usage_error next -n 0 "* * * * *"
usage_error next --from "tomorrow" "* * * * *"
usage_error next "* * * * *" "* * * * *"
usage_error explain
usage_error check --from "2026-12-16" x.plist
usage_error check a.plist b.plist
usage_error week --bogus
usage_error write-cmd a b

# --- errors that say what to do ---------------------------------------------
run frobnicate
[[ $err == *'unknown command "frobnicate"'* ]] || fail "unknown command not named: $err"
run next -n 0 "* * * * *"
[[ $err == 'schedule-inspect: -n 0: list at least 1 minute; see "schedule-inspect next --help"' ]] ||
  fail "-n 0 error: $err"
for command in next explain; do
  run $command 30 2 "*" "*" 1-5
  [[ $rc == 2 && $err == *'quote it, "30 2 * * 1-5"'* ]] ||
    fail "$command with a split time: $rc $err"
done
run due --at "2026-12-16 10:30" 30 10 "*" "*" 3
[[ $err == *'quote it, "30 10 * * 3"'* ]] || fail "due with a split time: $err"
run --version
[[ $rc == 0 && $out =~ ^schedule-inspect\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $rc $out"

# Options may follow operands; "--" still ends them.
expect 0 $'0\n15\n30\n45' expand "*/15" --position 0
run next "30 2 * * *" -n 1 --from "2026-12-16 10:30"
[[ $rc == 0 && $out == "2026-12-17 02:30 +0000  Thu, 16h after --from" ]] || fail "next, options last: $out"
run due "30 10 * * *" --at "2026-12-16 10:30"
[[ $rc == 0 && $out == 'due      "30 10 * * *"' ]] || fail "due, options last: $out"

# due prints each spec beside its verdict, and --at defaults to now.
run due --at "2026-12-16 10:30" "30 10 * * *" "0 9 * * *"
[[ $rc == 1 && $out == 'due      "30 10 * * *"
not due  "0 9 * * *"' ]] || fail "due printed: $out"
run due "* * * * *"
[[ $rc == 0 && $out == 'due      "* * * * *"' ]] || fail "due without --at: $rc $out"

# --- due ---------------------------------------------------------------------
# 2026-12-16 is a Wednesday; the C locale's week starts on Sunday.
expect 0 $'due\ndue' due --at "2026-12-16 10:30" "* * * * *" "30 10 16 12 3"
expect 1 $'due\nnot due\nnot due\ndue' \
  due --at "2026-12-16 10:30" "30 10 * * *" "0 9 * * *" "*,5 * * * *" \
  "30 10 16 12 3 extra"
expect 1 'not due' due --at "2026-12-16 10:30" "30 10 * * 7"
expect 0 'due' due --at "2026-12-16 00:00" "0  16 * * *"     # stray space
expect 0 'due' due --at "2026-12-16 10:05" "05 10 * * *"
expect 1 'not due' due --at "2026-12-16 10:30" "30 10 * *"   # four fields
expect 1 'not due' due --at "2026-12-16 10:30" ""
# "--" lets a SPEC start with '-': "-5" is the range 0-5.
expect 0 'due' due --at "2026-12-16 10:03" -- "-5 10 * * *"
expect 1 'not due' due --at "2026-12-16 10:30" -- "-5 10 * * *"

# --- expand ----------------------------------------------------------------------
expect 0 $'0\n15\n30\n45' expand --position 0 "*/15"
expect 0 $'1\n6\n11' expand --position 3 "*/5"
expect 0 $'1\n6\n11\n16\n21\n26\n31' expand --position 2 "*/5"
expect 0 $'1\n1' expand --position 0 "1,1"
expect 0 $'1\n2\n3\n4\n5\n3' expand --position 4 "1-5,3"
expect 0 '0' expand --position 4 "mon"
expect 0 '0' expand --position 0 "*"
expect 0 '0' expand --position 0 ""
expect 0 '5' expand --position 1 "5/2"
expect 0 '' expand --position 1 "5-1"
expect 0 $'0\n1\n2\n3\n4\n5' expand --position 1 -- "-5"
expect 0 $'1\n4\n7\n10' expand --position 1 -- "1-10/3"
expect 0 '' expand --position 1 -- "*/0"

# --- explain -----------------------------------------------------------------------
expect 0 'spec "30 2 * * 1-5": 5 fields after cutting at every space
  minute        "30"       allows 30
  hour          "2"        allows 2
  day of month  "*"        any
  month         "*"        any
  day of week   "1-5"      allows 1-5: Mon-Fri (0 is Sun)
due at minute 30 of hour 2, on Mon-Fri' explain "30 2 * * 1-5"

explain_warns() {  # explain_warns SPEC TEXT
  run explain -- "$1"
  [[ $rc == 0 ]] || fail "explain $1 exited $rc"
  grep -qF -- "$2" "$tmp/out" || fail "explain '$1' does not warn '$2':
$out"
}
explain_warns "0 9 * * mon" 'warning: day of week: "mon" is not a plain number and reads as 0'
explain_warns "*,5 * * * *" "warning: minute: '*' means every value only when it is the whole field"
explain_warns "0 12 13 * 5" "a day must match both, not either"
explain_warns " 30 2 * * *" "warning: stray space"
explain_warns "0 9 * * 7" "7 lies outside 0-6 and never matches"
explain_warns "0 24 * * *" "hour: 24 lies outside 0-23"
explain_warns "*/0 9 * * *" "the step reads as 0"
explain_warns "0 9 * *" "only 4 fields"
explain_warns "0 9 * * * x" 'everything after the fifth ("x") is ignored'
explain_warns $'0 9\t* * *' "hour: the field holds a tab"
explain_warns $'0 9 * * *\n' "day of week: the field holds a line end"
explain_warns "0 0 30 2 *" "never due: none of its months has such a day"
run explain "* * * * *"
[[ $out != *warning* ]] || fail "a plain spec gets warnings: $out"

# --- conventions every command keeps ------------------------------------------
export HOME=$tmp/home
mkdir -p "$HOME"
cat >"$tmp/keys.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Jobs</key><dict>
<key>plain</key><dict><key>time</key><string>0 9 * * *</string><key>command</key><array/></dict>
<key>two&#10;lines</key><dict><key>time</key><string>0 9 * * *</string><key>command</key><array/></dict>
<key>evil&#x202E;txt</key><dict><key>time</key><string>0 9 * * *</string><key>command</key><array/></dict>
</dict></dict></plist>
PLIST
chmod 600 "$tmp/keys.plist"

# A failed write of standard output is an error said on standard error.
while IFS='|' read -r words; do
  eval "args=($words)"
  set +e
  "$tool" "${args[@]}" >/dev/full 2>"$tmp/err"
  rc=$?
  set -e
  [[ $rc == 2 ]] || fail "$words >/dev/full exited $rc, not 2"
  grep -qE '^schedule-inspect: cannot write to standard output(: No space left on device)?$' "$tmp/err" ||
    fail "$words >/dev/full said: $(cat "$tmp/err")"
done <<'TABLE'
--help
-V
--version
help
help next
due --at "2026-12-16 10:30" "* * * * *"
expand --position 0 "*/5"
next -n 3 "* * * * *"
explain "0 9 * * 1-5"
check "$tmp/keys.plist"
check --json "$tmp/keys.plist"
week --from "2026-12-16 00:00" "$tmp/keys.plist"
run --list --file "$tmp/keys.plist"
status
status --json
jobs
jobs --json
TABLE

# Argument errors: status 2, one line in the tool's words, never the
# parser's, with a hint to the command's --help.
while IFS='|' read -r words expected; do
  eval "args=($words)"
  usage_error "${args[@]}"
  [[ $err == "schedule-inspect: $expected" ]] || fail "$words said:
$err
expected:
schedule-inspect: $expected"
done <<'TABLE'
next -n abc "* * * * *"|next: -n "abc": expected a whole number; see "schedule-inspect next --help"
next -n 100000 "* * * * *"|-n 100000: list at most 10000 minutes; see "schedule-inspect next --help"
expand --position 0|expand: missing FIELD; see "schedule-inspect expand --help"
expand "*"|expand: missing --position; see "schedule-inspect expand --help"
expand --position 5 "*"|--position 5: expected 0 (minute) to 4 (day of week); see "schedule-inspect expand --help"
expand --position x "*"|expand: --position "x": expected a whole number; see "schedule-inspect expand --help"
expand --position 0 "*" --position 1|expand: --position given more than once; see "schedule-inspect expand --help"
expand --position 0 a b|expand: too many operands: "b"; see "schedule-inspect expand --help"
week --bogus|week: unknown option "--bogus"; see "schedule-inspect week --help"
due --at|due: --at needs a value; see "schedule-inspect due --help"
check --json=maybe|check: --json takes no value; see "schedule-inspect check --help"
due --at "2026-02-30 10:30" "* * * * *"|--at "2026-02-30 10:30": no such date: 2026-02-30 (Feb 2026 has 28 days); see "schedule-inspect due --help"
next --from "2026-12-16 25:00" "* * * * *"|--from "2026-12-16 25:00": no such time of day: 25:00; see "schedule-inspect next --help"
check --user no-such-user-here|--user "no-such-user-here": no such user; see "schedule-inspect check --help"
status --user no-such-user-here|--user "no-such-user-here": no such user; see "schedule-inspect status --help"
jobs --user no-such-user-here|--user "no-such-user-here": no such user; see "schedule-inspect jobs --help"
next nightley|"nightley" is neither a job of the helper's schedule nor a time (five fields); see "schedule-inspect next --help"
help nosuch|help: unknown command "nosuch"; see "schedule-inspect --help"
help due next|help takes at most one COMMAND; see "schedule-inspect --help"
TABLE
# No command names the table's.
names=$(printf '%s, ' "${commands[@]}")
usage_error
[[ $err == "schedule-inspect: no command given (commands: ${names%, }); see \"schedule-inspect --help\"" ]] ||
  fail "no command said: $err"

# -V, help and help COMMAND.
run -V
[[ $rc == 0 && $out =~ ^schedule-inspect\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "-V: $rc $out"
run help
[[ $rc == 0 && $out == *Usage:* && $out == *"help COMMAND"* ]] || fail "help: $rc $out"
run help next
[[ $rc == 0 && $out == *Usage:* && $out == *"-n"* && $out == *"--from"* ]] || fail "help next: $rc $out"

# A minute the clocks skip is said, not judged.
TZ=Europe/Berlin run due --at "2026-03-29 02:30" "30 2 * * *" "* * * * *"
[[ $rc == 1 && $out == $'skipped  "30 2 * * *"\nskipped  "* * * * *"' ]] ||
  fail "due at a skipped minute: $rc $out"
[[ $err == *'--at "2026-03-29 02:30": the clocks skip this minute here'* ]] ||
  fail "due at a skipped minute said: $err"
TZ=Europe/Berlin run due --at "2026-03-29 03:30" "30 3 * * *"
[[ $rc == 0 && $out == 'due      "30 3 * * *"' && -z $err ]] || fail "due after the gap: $rc $out $err"

# run --list: one escaped key a line, as the log writes keys.
run run --list --file "$tmp/keys.plist"
[[ $rc == 0 && $out == 'plain
two\nlines
evil\u202etxt' ]] || fail "run --list printed: $out"

# The helper answers --version and --help without starting: it exits at
# once and makes nothing in the home.
helper=$build/bin/ScheduleHelper
if [[ -x $helper ]]; then
  for flag in --version --help; do
    set +e
    out=$(timeout 10 "$helper" extra "$flag" 2>"$tmp/err")
    rc=$?
    set -e
    [[ $rc == 0 ]] || fail "ScheduleHelper $flag exited $rc: $(cat "$tmp/err")"
    [[ -z $(cat "$tmp/err") ]] || fail "ScheduleHelper $flag wrote on stderr: $(cat "$tmp/err")"
    [[ ! -e $HOME/.local ]] || fail "ScheduleHelper $flag made folders in the home"
  done
  [[ $("$helper" --version) =~ ^ScheduleHelper\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "ScheduleHelper --version: $("$helper" --version)"
  [[ $("$helper" --help) == Usage:\ ScheduleHelper* ]] || fail "ScheduleHelper --help: $("$helper" --help)"
fi

echo "inspect_cli_test: all passed"
