# Shared start of the helper's process tests; sourced with the build folder
# as $2. Sets $helper, $libfaketime, $t (removed on exit, with every process
# started from it, by pid), $bundle, $host, $support and $starts, and defines:
#   stage_host        the helper in a staged Host.app, a stand-in host that
#                     appends "<real time>|<argc>|<args>" to $starts
#   write_schedule PY a binary schedule.plist from a Python dict
#   start_helper VAR [NAME=VALUE...]  starts the staged helper in the
#                     background under libfaketime (FAKETIME... given as
#                     arguments); its pid goes to VAR, its standard error to
#                     $t/stderr.VAR
#   kill_jobs         kills the "sleep" jobs the stand-in host became
#   end_started       kills, by pid, what this script started and still
#                     runs: its background helpers and those jobs
#   stop_helper PID   SIGTERM, then waits; fails unless it exits 0
#   count JOB         how many starts of JOB $starts holds
#   wait_until S WHAT CMD...  runs CMD until it succeeds, for at most S
#                     seconds of real time; fails naming WHAT after that
helper=$(cd "$2" && pwd)/bin/ScheduleHelper
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || { echo "libfaketime is not installed"; exit 77; }
[ -x "$helper" ] || { echo "no helper at $helper"; exit 1; }

# What the tests make is the user's alone to write: a umask that lets the
# group write would make the helper refuse every schedule.
umask 022
t=$(mktemp -d)
kill_jobs() {
  [ ! -s "$starts.pids" ] || xargs kill -KILL < "$starts.pids" 2>/dev/null || true
  rm -f "$starts.pids"
}
# How many noted jobs still run.
running_jobs() {
  local n=0 pid
  [ -s "$starts.pids" ] || { echo 0; return; }
  while read -r pid; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done < "$starts.pids"
  echo "$n"
}
# The helpers are this shell's background jobs (bash's list of the running
# ones); the jobs they started live in sessions of their own and are known
# by the pids they noted. Nothing else on the machine is touched.
end_started() {
  kill_jobs
  local pids
  pids=$(jobs -rp)
  [ -z "$pids" ] || {
    kill -KILL $pids 2>/dev/null || true
    wait $pids 2>/dev/null || true
  }
}
cleanup() {
  end_started
  # A test may have mounted a small file system on the support folder.
  if mountpoint -q "$support" 2>/dev/null; then umount -l "$support" || true; fi
  rm -rf "$t"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$t"/stderr.*; do [ -e "$f" ] && { echo "$f:"; cat "$f"; }; done
  exit 1
}

bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
host="$t/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
starts="$t/starts"
export E2E_OUT="$starts"
# A sanitized helper must accept the preload ahead of its runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

stage_host() {
  mkdir -p "$bundle/Contents/MacOS" "$(dirname "$host")" "$support"
  cp "$helper" "$bundle/Contents/MacOS/ScheduleHelper"
  cat > "$host" <<'HOST'
#!/bin/sh
# Stand-in host: one line per start, stamped with the real time.
# "sleep": become a job that runs until killed, its pid noted first.
[ "$1" != sleep ] || echo $$ >> "$E2E_OUT.pids"
printf '%s|%s|%s\n' "$(env -u LD_PRELOAD date +%s.%N)" "$#" "$*" >> "$E2E_OUT"
[ "$1" != sleep ] || exec env -u LD_PRELOAD sleep 1000
HOST
  chmod 755 "$host"
  : > "$starts"
}

write_schedule() {
  python3 - "$support/schedule.plist" "$1" <<'PY'
import plistlib, sys
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(eval(sys.argv[2]), f, fmt=plistlib.FMT_BINARY)
PY
  chmod 600 "$support/schedule.plist"
}

start_helper() {
  local var=$1
  shift
  env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC \
    LD_PRELOAD="$libfaketime" FAKETIME_NO_CACHE=1 "$@" \
    "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr.$var" &
  printf -v "$var" '%s' "$!"
}

stop_helper() {
  kill -TERM "$1" 2>/dev/null || true
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || fail "helper $1 exited with $status"
}

count() {
  grep -c "|$1\$\||$1 " "$starts" || true
}
expect_once() {  # JOB...
  for job in "$@"; do
    [ "$(count "$job")" = 1 ] || fail "$job started $(count "$job") times, want 1"
  done
}
none_twice() {
  local twice
  twice=$(cut -d'|' -f3 "$starts" | sort | uniq -d)
  [ -z "$twice" ] || fail "started twice: $twice"
}

# Sets `tool` to the build's schedule-inspect; skips without python3, which
# reads its --json.
use_inspect_tool() {  # BUILD
  tool=$(cd "$1" && pwd)/bin/schedule-inspect
  [ -x "$tool" ] || fail "no schedule-inspect in $1/bin"
  command -v python3 > /dev/null || { echo "no python3"; exit 77; }
}

# Bounded by real time, not by a count of tries: on a busy machine each try
# costs more, and the faked clock runs on regardless.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  while ! "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "$what"
    sleep 0.05
  done
}
