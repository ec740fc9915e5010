#!/usr/bin/env bash
# The idle helper next to Debian's cron: both run side by side for ten
# minutes of a clock that goes ten times faster (about one real minute),
# once with an empty schedule and once with 1,000 jobs none of which is due
# in that window; then their resident memory and CPU time are read from
# /proc. Repeated RUNS times; the last table holds the medians. CPU per
# fake minute is counted from the end of the first fake minute (after both
# started and read their tables) to the end of the run, in microseconds.
#
#   bench/idle.sh [build-dir]     (default: build-bench; needs root for cron)
#
# Environment: RUNS (3), SECONDS_PER_RUN (60 real seconds), FORM (xml or
# binary; the helper's schedule file, default xml), SPEED (10), SMAPS (a
# folder: each process's /proc/PID/smaps is copied there when measured).
#
# cron reads /etc/crontab, /etc/cron.d and /var/spool/cron/crontabs and
# writes /run/crond.pid. It runs in a private mount namespace (unshare -m)
# in which scratch folders are bind-mounted over all four, so the machine's
# own crontabs are never read or touched. Both processes get libfaketime
# by LD_PRELOAD directly (the faketime wrapper would add a process).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-60}
form=${FORM:-xml}
speed=${SPEED:-10}
warm=$((60 / speed))  # real seconds of the first fake minute
helper=$build/bin/ScheduleHelper
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -x "$helper" ] || { echo "no helper at $helper (build it first)" >&2; exit 1; }
[ -n "$libfaketime" ] || { echo "libfaketime is not installed" >&2; exit 1; }
with_cron=1
if [ "$(id -u)" != 0 ] || ! command -v cron >/dev/null; then
  echo "cron needs root and the cron package; measuring the helper only" >&2
  with_cron=0
fi

t=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$t"
}
trap cleanup EXIT

faketime_env=(LD_PRELOAD="$libfaketime" FAKETIME="@2026-12-16 10:00:00 x$speed"
              TZ=UTC)

# The helper in a bundle inside a host, as it is installed.
bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
mkdir -p "$bundle/Contents/MacOS" "$t/Host.app/Contents/MacOS" "$t/home"
cp "$helper" "$bundle/Contents/MacOS/ScheduleHelper"
ln -s /bin/true "$t/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
mkdir -p "$support"

# cron's world: an empty /etc/crontab and /etc/cron.d, a spool of our own.
mkdir -p "$t/cron/spool" "$t/cron/cron.d" "$t/cron/run"
: > "$t/cron/crontab"
chmod 1730 "$t/cron/spool"

# Writes both schedules for `jobs` jobs: schedule.plist and root's crontab
# with the same time specifications and arguments.
write_schedules() {
  local jobs=$1
  python3 "$here/make_schedule.py" "$support/schedule.plist" "$jobs" "$form" \
    --idle
  chmod 600 "$support/schedule.plist"
  python3 - "$support/schedule.plist" "$t/cron/spool/root" <<'PY'
import plistlib, sys
jobs = plistlib.load(open(sys.argv[1], 'rb'))['Jobs']
with open(sys.argv[2], 'w') as f:
    for key in sorted(jobs):
        job = jobs[key]
        f.write('%s /bin/true %s\n' % (job['time'], ' '.join(job['command'])))
PY
  chmod 600 "$t/cron/spool/root"
}

# pid -> CPU time on the processor so far, ns (schedstat).
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }

# pid since_ns -> "rss_kib hwm_kib cpu_ms per_minute_us": resident now,
# resident at most, CPU time on the processor, and its CPU per fake minute
# since it used since_ns.
measure() {
  local pid=$1 since=$2 rss hwm ns
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  ns=$(cpu_ns "$pid")
  echo "$rss $hwm $((ns / 1000000)) $(((ns - since) * 60 / ((seconds - warm) * speed) / 1000))"
}

results="$t/results"
: > "$results"
run_once() {  # label jobs
  local label=$1 jobs=$2 hpid cpid=
  write_schedules "$jobs"
  env -u XDG_DATA_HOME HOME="$t/home" "${faketime_env[@]}" \
    "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/helper.log" &
  hpid=$!
  pids+=("$hpid")
  if ((with_cron)); then
    unshare -m --propagation private -- bash -c '
      set -e
      mount --bind "$1/spool" /var/spool/cron/crontabs
      mount --bind "$1/cron.d" /etc/cron.d
      mount --bind "$1/crontab" /etc/crontab
      mount --bind "$1/run" /run
      shift
      exec env "$@" cron -f' _ "$t/cron" "${faketime_env[@]}" \
      2> "$t/cron.log" &
    cpid=$!
    pids+=("$cpid")
  fi
  sleep "$warm"
  local hsince csince=0
  hsince=$(cpu_ns "$hpid")
  [ -z "$cpid" ] || csince=$(cpu_ns "$cpid")
  sleep $((seconds - warm))
  kill -0 "$hpid" || { echo "the helper ended early:"; cat "$t/helper.log"; exit 1; }
  echo "$label helper $(measure "$hpid" "$hsince")" >> "$results"
  if [ -n "${SMAPS:-}" ]; then
    mkdir -p "$SMAPS"
    cp "/proc/$hpid/smaps" "$SMAPS/$label-helper.smaps"
    [ -z "$cpid" ] || cp "/proc/$cpid/smaps" "$SMAPS/$label-cron.smaps"
  fi
  if [ -n "$cpid" ]; then
    kill -0 "$cpid" || { echo "cron ended early:"; cat "$t/cron.log"; exit 1; }
    echo "$label cron $(measure "$cpid" "$csince")" >> "$results"
    kill -TERM "$cpid"
  fi
  kill -TERM "$hpid"
  wait "$hpid" 2>/dev/null || true
  [ -z "$cpid" ] || wait "$cpid" 2>/dev/null || true
  pids=()
  [ ! -s "$t/helper.log" ] || { echo "helper log:"; cat "$t/helper.log"; }
}

for ((r = 1; r <= runs; r++)); do
  echo "run $r of $runs: $seconds real seconds each ($((seconds * speed / 60)) fake minutes)"
  run_once empty 0
  run_once 1000-jobs 1000
done

echo
echo "each run (RSS and peak RSS in KiB, CPU in ms, CPU per fake minute in us):"
column -t "$results"
echo
echo "medians of $runs runs ($form schedule for the helper):"
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, proc, rss, hwm, cpu, per_minute = line.split()
    rows.setdefault((label, proc), []).append(
        (int(rss), int(hwm), int(cpu), int(per_minute)))
print('%-10s %-7s %9s %9s %8s %10s' % ('schedule', 'process', 'RSS KiB',
                                       'peak KiB', 'CPU ms', 'us/minute'))
for (label, proc), values in rows.items():
    med = [statistics.median(v[i] for v in values) for i in range(4)]
    print('%-10s %-7s %9d %9d %8d %10d' % (label, proc, *med))
PY
