#!/usr/bin/env bash
# The system calls of one idle pass of the real helper: staged in a bundle
# with a schedule of JOBS jobs none of which is due, run under strace and
# a clock sixty times too fast (a pass a real second), and counted from the
# end of one sleep to the end of the next, for PASSES passes after the
# first two (the start, and the first pass that arms the timer).
#
#   bench/syscalls.sh [build-dir]     (default: build)
#
# Environment: JOBS (1000), FORM (xml or binary, default xml), PASSES (3),
# ZONE (UTC; "none" leaves TZ unset, so each reading of local time looks
# at /etc/localtime). Prints each pass's calls, then the count per pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
jobs=${JOBS:-1000}
form=${FORM:-xml}
passes=${PASSES:-3}
zone=${ZONE:-UTC}
helper=$build/bin/ScheduleHelper
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -x "$helper" ] || { echo "no helper at $helper (build it first)" >&2; exit 1; }
[ -n "$libfaketime" ] || { echo "libfaketime is not installed" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
mkdir -p "$bundle/Contents/MacOS" "$t/Host.app/Contents/MacOS" "$t/home"
cp "$helper" "$bundle/Contents/MacOS/ScheduleHelper"
ln -s /bin/true "$t/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
mkdir -p "$support"
python3 "$here/make_schedule.py" "$support/schedule.plist" "$jobs" "$form" --idle
chmod 600 "$support/schedule.plist"

zone_env=(-E "TZ=$zone")
[ "$zone" != none ] || zone_env=()
# The preload goes to the helper only (-E), not to strace.
env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u TZ HOME="$t/home" \
  timeout -s TERM $((passes + 4)) \
  strace -o "$t/trace" -y "${zone_env[@]}" -E "LD_PRELOAD=$libfaketime" \
  -E "FAKETIME=@2026-12-16 10:00:00 x60" \
  "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/helper.log" || true

python3 - "$t/trace" "$passes" "$t" <<'PY'
import collections, re, statistics, sys
path, wanted, scratch = sys.argv[1], int(sys.argv[2]), sys.argv[3]
calls = []
for line in open(path):
    m = re.match(r'(\w+)\(', line)
    if m:
        calls.append((m.group(1), line.rstrip()))
# A pass runs from the end of one sleep (ppoll) to the end of the next;
# passes that recorded a minute (pwrite64 of the lock) count.
segments, current = [], []
for name, line in calls:
    current.append((name, line))
    if name == 'ppoll':
        segments.append(current)
        current = []
passes = [s for s in segments if any(n == 'pwrite64' for n, _ in s)][2:]
if len(passes) < wanted:
    sys.exit('only %d idle passes traced' % len(passes))
counts, schedule_reads = [], []
for i, s in enumerate(passes[:wanted]):
    counts.append(len(s))
    schedule_reads.append(sum(1 for n, line in s if n == 'read' and
                              'schedule.plist>' in line))
    names = collections.Counter(n for n, _ in s)
    print('pass %d: %d calls: %s' % (i + 1, len(s), ', '.join(
        '%s %d' % kv for kv in sorted(names.items(), key=lambda kv: -kv[1]))))
print()
for n, line in passes[0]:
    print('  ' + line.replace(scratch, '$T')[:110])
print()
count = statistics.median(counts)
reads = statistics.median(schedule_reads)
print('system calls per idle pass: %d (median of %d), of which %d reads of '
      'schedule.plist; with the file read in one read: %d' %
      (count, len(counts), reads, count - max(reads - 1, 0)))
PY
