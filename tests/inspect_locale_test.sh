#!/usr/bin/env bash
# schedule-inspect due and explain under a Sunday-first (en_US) and a
# Monday-first (en_GB) locale, compiled into a temporary folder and chosen
# with LOCPATH and LC_ALL: the day of week counts from the locale's first
# day.
# Arguments: source folder, build folder.
set -euo pipefail
# shellcheck source=tests/inspect_lib.sh
source "$(dirname "$0")/inspect_lib.sh"
command -v localedef >/dev/null || { echo "localedef is not installed"; exit 77; }
mkdir -p "$tmp/locales"
for name in en_US en_GB; do
  localedef -i "$name" -f UTF-8 "$tmp/locales/$name.UTF-8" 2>"$tmp/localedef.log" ||
    [[ -f $tmp/locales/$name.UTF-8/LC_TIME ]] ||
    { echo "cannot build $name: $(cat "$tmp/localedef.log")"; exit 77; }
done
export TZ=UTC
# glibc's newlocale() never frees its copy of LOCPATH; under LeakSanitizer
# that one block would fail every run.
printf 'leak:__argz_add_sep\nleak:__argz_create_sep\n' >"$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

due_in() {  # due_in LOCALE STATUS EXPECTED AT SPEC...
  local locale=$1 status=$2 expected=$3 at=$4
  shift 4
  local rc=0
  LOCPATH=$tmp/locales LC_ALL=$locale "$tool" due --at "$at" -- "$@" \
    >"$tmp/out" 2>"$tmp/err" || rc=$?
  [[ $rc == "$status" ]] || fail "$locale due --at '$at' $* exited $rc, not $status: $(cat "$tmp/err")"
  # Each line is the verdict, then the time text; the verdicts are compared.
  [[ $(sed -E 's/ +".*$//' "$tmp/out") == "$expected" ]] || fail "$locale due --at '$at' $* printed:
$(cat "$tmp/out")
expected:
$expected"
}

# 2026-12-14 is a Monday, 2026-12-19 a Saturday, 2026-12-20 a Sunday.
# Sunday first: 0 is Sunday, 1-5 Monday to Friday.
due_in en_US.UTF-8 1 $'due\nnot due\nnot due' "2026-12-14 09:00" \
  "0 9 * * 1" "0 9 * * 0" "0 9 * * 6"
due_in en_US.UTF-8 0 'due' "2026-12-20 09:00" "0 9 * * 0"
due_in en_US.UTF-8 1 'not due' "2026-12-19 09:00" "0 9 * * 1-5"
due_in en_US.UTF-8 0 'due' "2026-12-20 09:00" "0 9 * * mon"   # mon reads 0
# Monday first: 0 is Monday, 1-5 Tuesday to Saturday, 6 Sunday.
due_in en_GB.UTF-8 1 $'not due\ndue\nnot due' "2026-12-14 09:00" \
  "0 9 * * 1" "0 9 * * 0" "0 9 * * 6"
due_in en_GB.UTF-8 0 'due' "2026-12-20 09:00" "0 9 * * 6"
due_in en_GB.UTF-8 0 'due' "2026-12-19 09:00" "0 9 * * 1-5"
due_in en_GB.UTF-8 1 'not due' "2026-12-14 09:00" "0 9 * * 1-5"
due_in en_GB.UTF-8 0 'due' "2026-12-14 09:00" "0 9 * * mon"
# 7 is no day in either week.
due_in en_US.UTF-8 1 'not due' "2026-12-20 09:00" "0 9 * * 7"
due_in en_GB.UTF-8 1 'not due' "2026-12-20 09:00" "0 9 * * 7"

# explain names the days the locale gives, and warns only where the meaning
# differs from cron's.
LOCPATH=$tmp/locales LC_ALL=en_GB.UTF-8 "$tool" explain "0 9 * * 1-5" >"$tmp/gb"
grep -qF '  day of week   "1-5"      allows 1-5: Tue-Sat (0 is Mon)' "$tmp/gb" ||
  fail "en_GB explain: $(cat "$tmp/gb")"
grep -qF 'warning: day of week counts from 0 at the locale'"'"'s first day, Monday: "1-5" means Tue-Sat, not Mon-Fri as in cron' "$tmp/gb" ||
  fail "en_GB explain lacks the first-day warning: $(cat "$tmp/gb")"
LOCPATH=$tmp/locales LC_ALL=en_US.UTF-8 "$tool" explain "0 9 * * 1-5" >"$tmp/us"
grep -qF '(0 is Sun)' "$tmp/us" || fail "en_US explain: $(cat "$tmp/us")"
if grep -q warning "$tmp/us"; then fail "en_US explain warns: $(cat "$tmp/us")"; fi

# next walks the same weeks: from Monday 2026-12-14, "0 9 * * 0".
LOCPATH=$tmp/locales LC_ALL=en_GB.UTF-8 "$tool" next --from "2026-12-14 00:00" -n 1 "0 9 * * 0" >"$tmp/out"
[[ $(cut -c1-22 "$tmp/out") == "2026-12-14 09:00 +0000" ]] || fail "en_GB next: $(cat "$tmp/out")"
LOCPATH=$tmp/locales LC_ALL=en_US.UTF-8 "$tool" next --from "2026-12-14 00:00" -n 1 "0 9 * * 0" >"$tmp/out"
[[ $(cut -c1-22 "$tmp/out") == "2026-12-20 09:00 +0000" ]] || fail "en_US next: $(cat "$tmp/out")"

echo "inspect_locale_test: all passed"
