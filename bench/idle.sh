#!/usr/bin/env bash
# The idle helper next to Debian's cron: both run side by side for ten
# minutes of a clock that goes ten times faster (about one real minute),
# once with an empty schedule and once with 1,000 jobs none of which is due
# in that window; then their resident memory (RSS, and PSS: shared pages
# counted in part, as /proc/PID/smaps_rollup gives it) and CPU time are read
# from /proc. Repeated RUNS times; the last table holds the medians.
#
#   bench/idle.sh [build-dir]     (default: build-bench; needs root for cron)
#
# Environment: BEFORE (another build folder: its helper runs beside, with a
# home of its own and the same schedule, so that two builds are compared
# in one run), RUNS (3), SECONDS_PER_RUN (60 real seconds), FORM (xml or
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
helper=$build/bin/ScheduleHelper
before=${BEFORE:-}
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -x "$helper" ] || { echo "no helper at $helper (build it first)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before/bin/ScheduleHelper" ] ||
  { echo "no helper at $before/bin/ScheduleHelper" >&2; exit 1; }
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

# The helper in a bundle inside a host, as it is installed: ROOT HELPER.
stage() {
  local root=$1 bundle="$1/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
  mkdir -p "$bundle/Contents/MacOS" "$root/Host.app/Contents/MacOS" "$root/home"
  cp "$2" "$bundle/Contents/MacOS/ScheduleHelper"
  ln -s /bin/true "$root/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
  mkdir -p "$root/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
}
stage "$t" "$helper"
bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
[ -z "$before" ] || stage "$t/before" "$before/bin/ScheduleHelper"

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
  [ -z "$before" ] || cp -p "$support/schedule.plist" \
    "$t/before/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL/"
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

# pid half_us -> "rss_kib hwm_kib pss_kib cpu_us half_us": resident now,
# resident at most, proportional (each shared page divided among the
# processes that map it), CPU time on the processor (schedstat, nanosecond
# resolution), and CPU time since `half_us`.
measure() {
  local pid=$1 half=$2 rss hwm pss us
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  us=$(awk '{print int($1 / 1000)}' "/proc/$pid/schedstat")
  echo "$rss $hwm $pss $us $((us - half))"
}

results="$t/results"
: > "$results"
run_once() {  # label jobs
  local label=$1 jobs=$2 hpid cpid= bpid=
  write_schedules "$jobs"
  env -u XDG_DATA_HOME HOME="$t/home" "${faketime_env[@]}" \
    "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/helper.log" &
  hpid=$!
  pids+=("$hpid")
  if [ -n "$before" ]; then
    env -u XDG_DATA_HOME HOME="$t/before/home" "${faketime_env[@]}" \
      "$t/before/${bundle#"$t/"}/Contents/MacOS/ScheduleHelper" \
      2> "$t/before.log" &
    bpid=$!
    pids+=("$bpid")
  fi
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
  # CPU is also read halfway, so that the second half gives the cost of a
  # minute of waiting without the start.
  local hhalf chalf=0 bhalf=0
  sleep $((seconds / 2))
  hhalf=$(awk '{print int($1 / 1000)}' "/proc/$hpid/schedstat")
  [ -z "$bpid" ] || bhalf=$(awk '{print int($1 / 1000)}' "/proc/$bpid/schedstat")
  [ -z "$cpid" ] || chalf=$(awk '{print int($1 / 1000)}' "/proc/$cpid/schedstat")
  sleep $((seconds - seconds / 2))
  kill -0 "$hpid" || { echo "the helper ended early:"; cat "$t/helper.log"; exit 1; }
  echo "$label helper $(measure "$hpid" "$hhalf")" >> "$results"
  if [ -n "$bpid" ]; then
    kill -0 "$bpid" || { echo "the before helper ended early:"; cat "$t/before.log"; exit 1; }
    echo "$label before $(measure "$bpid" "$bhalf")" >> "$results"
  fi
  if [ -n "${SMAPS:-}" ]; then
    mkdir -p "$SMAPS"
    cp "/proc/$hpid/smaps" "$SMAPS/$label-helper.smaps"
    [ -z "$cpid" ] || cp "/proc/$cpid/smaps" "$SMAPS/$label-cron.smaps"
  fi
  if [ -n "$cpid" ]; then
    kill -0 "$cpid" || { echo "cron ended early:"; cat "$t/cron.log"; exit 1; }
    echo "$label cron $(measure "$cpid" "$chalf")" >> "$results"
    kill -TERM "$cpid"
  fi
  kill -TERM "$hpid"
  [ -z "$bpid" ] || kill -TERM "$bpid"
  wait "$hpid" 2>/dev/null || true
  [ -z "$bpid" ] || wait "$bpid" 2>/dev/null || true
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
echo "each run (RSS, peak RSS and PSS in KiB; CPU, and CPU in the second half, in µs):"
column -t "$results"
echo
echo "medians of $runs runs ($form schedule for the helper):"
python3 - "$results" "$seconds" "$speed" <<'PY'
import statistics, sys
# Fake minutes in the second half of a run.
seconds, speed = int(sys.argv[2]), int(sys.argv[3])
minutes = (seconds - seconds // 2) * speed / 60
rows = {}
for line in open(sys.argv[1]):
    label, proc, *values = line.split()
    rows.setdefault((label, proc), []).append([int(v) for v in values])
print('%-10s %-7s %8s %8s %8s %8s %14s' % (
    'schedule', 'process', 'RSS KiB', 'peak KiB', 'PSS KiB', 'CPU ms',
    'idle ms/minute'))
med = {}
for (label, proc), values in rows.items():
    m = [statistics.median(v[i] for v in values) for i in range(5)]
    med[(label, proc)] = m
    print('%-10s %-7s %8d %8d %8d %8.1f %14.3f' % (
        label, proc, m[0], m[1], m[2], m[3] / 1000, m[4] / 1000 / minutes))
# The targets: PSS at most cron's, idle CPU with 1,000 jobs at most twice
# cron's with none.
for label in ('empty', '1000-jobs'):
    h, c = med.get((label, 'helper')), med.get((label, 'cron'))
    if h and c and c[2]:
        print('PSS, helper / cron, %s: %.2f' % (label, h[2] / c[2]))
for label in ('empty', '1000-jobs'):
    h, b = med.get((label, 'helper')), med.get((label, 'before'))
    if h and b and b[2] and b[4]:
        print('helper / before, %s: PSS %.2f, idle CPU %.2f' %
              (label, h[2] / b[2], h[4] / b[4]))
h, c = med.get(('1000-jobs', 'helper')), med.get(('empty', 'cron'))
if h and c and c[4]:
    print('idle CPU, helper with 1,000 jobs / cron with none: %.2f' %
          (h[4] / c[4]))
PY
