#!/usr/bin/env bash
# CPU of one pass of the real helper over a large schedule, measured from
# outside (/proc/PID/schedstat), against a bare libplist parse + free of the
# same file measured in the same run. Two cases for each form: "changed"
# (the file is replaced by another version before every pass, so each pass
# reads new bytes) and "unchanged" (the file stays as the first pass read
# it). Minor page faults per pass are read from /proc/PID/stat beside the
# CPU. No job is due in the window: reading and judging are measured, not
# starting.
#
#   bench/passes.sh BUILD [BEFORE_BUILD]
#
# BEFORE_BUILD's helper runs beside BUILD's, each in a bundle and home of
# its own with the same files, so that two builds are compared in one run.
# Environment: JOBS (10000), FORM (xml, binary or both; default both),
# MINUTES (fake minutes measured per case, 10), SPEED (the fake clock's
# speed, 10: a fake minute every 6 real seconds), PARSES (libplist parses
# averaged, 20).
#
# The helpers get libfaketime by LD_PRELOAD directly, starting at 10:00:00
# on a day where make_schedule.py --idle makes no job due until 11:00.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD [BEFORE_BUILD]}" && pwd)
before=
[ -z "${2:-}" ] || before=$(cd "$2" && pwd)
jobs=${JOBS:-10000}
forms=${FORM:-both}
minutes=${MINUTES:-10}
speed=${SPEED:-10}
parses=${PARSES:-20}
[ "$forms" != both ] || forms="xml binary"
for form in $forms; do
  case $form in xml | binary) ;; *) echo "FORM: xml, binary or both" >&2; exit 2 ;; esac
done
[ -x "$build/bin/ScheduleHelper" ] ||
  { echo "no helper at $build/bin/ScheduleHelper" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before/bin/ScheduleHelper" ] ||
  { echo "no helper at $before/bin/ScheduleHelper" >&2; exit 1; }
libfaketime=$(find /usr/lib/*/faketime -name libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || { echo "libfaketime is not installed" >&2; exit 1; }
pkg-config --exists libplist-2.0 ||
  { echo "libplist-dev (libplist-2.0) is not installed" >&2; exit 1; }
if ((minutes + 2 > 59)); then echo "MINUTES: at most 57" >&2; exit 2; fi

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

# The reference: the same file parsed and freed PARSES times, alternating
# between its two versions, after one warm-up parse of each; CPU of this
# process per parse in µs.
cat > "$t/parse.c" <<'C'
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static char* slurp(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) exit(1);
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  rewind(f);
  char* bytes = malloc(*size);
  if (fread(bytes, 1, *size, f) != (size_t)*size) exit(1);
  fclose(f);
  return bytes;
}
static double cpu_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}
static void parse(const char* bytes, long size) {
  plist_t root = NULL;
  plist_from_memory(bytes, (uint32_t)size, &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) exit(1);
  plist_free(root);
}
int main(int argc, char** argv) {
  long sizes[2];
  char* files[2] = {slurp(argv[1], &sizes[0]), slurp(argv[2], &sizes[1])};
  int n = atoi(argv[3]);
  parse(files[0], sizes[0]);
  parse(files[1], sizes[1]);
  double start = cpu_us();
  for (int i = 0; i < n; ++i) parse(files[i % 2], sizes[i % 2]);
  printf("%.1f\n", (cpu_us() - start) / n);
  return 0;
}
C
# shellcheck disable=SC2046  # pkg-config's flags are words
cc -O2 -o "$t/parse" "$t/parse.c" $(pkg-config --cflags --libs libplist-2.0)

# The helper in a bundle inside a host, as it is installed: ROOT HELPER.
support_of() { echo "$1/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"; }
stage() {
  local root=$1 bundle="$1/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
  mkdir -p "$bundle/Contents/MacOS" "$root/Host.app/Contents/MacOS" "$(support_of "$root")"
  cp "$2" "$bundle/Contents/MacOS/ScheduleHelper"
  ln -s /bin/true "$root/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
}
roots=("$t/helper")
stage "$t/helper" "$build/bin/ScheduleHelper"
if [ -n "$before" ]; then
  roots+=("$t/before")
  stage "$t/before" "$before/bin/ScheduleHelper"
fi

# Runs the helpers side by side for one case; prints one line per helper:
# its CPU per pass in µs and its minor page faults per pass, over the
# measured minutes. The first fake minute
# (start-up and the first read) is not measured; in the "changed" case
# the file is swapped half a minute before each measured pass (written
# beside it with mode 0600, then renamed over it).
run_case() {  # case A B root...
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
case, file_a, file_b, *roots = sys.argv[1:]
speed, minutes = float(os.environ['SPEED']), int(os.environ['MINUTES'])
real_minute = 60 / speed
versions = [open(file_a, 'rb').read(), open(file_b, 'rb').read()]
supports = [os.path.join(r, 'home/.local/share/Quillbrook Labs/Corvada CC/'
                            'Corvada for MySQL') for r in roots]
def put(support, data):
    new = os.path.join(support, 'schedule.plist.new')
    fd = os.open(new, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, data)
    os.close(fd)
    os.chmod(new, 0o600)
    os.replace(new, os.path.join(support, 'schedule.plist'))
for s in supports:
    put(s, versions[0])
env = {k: v for k, v in os.environ.items()
       if k not in ('XDG_DATA_HOME', 'XDG_RUNTIME_DIR', 'JOURNAL_STREAM')}
env.update(LD_PRELOAD=os.environ['LIBFAKETIME'], TZ='UTC',
           FAKETIME='@2026-12-16 10:00:00 x%g' % speed)
procs, logs = [], []
start = time.monotonic()
for r in roots:
    log = open(os.path.join(r, 'helper.log'), 'wb')
    logs.append(log)
    exe = os.path.join(r, 'Host.app/Contents/Library/LoginItems/'
                          'ScheduleHelper.app/Contents/MacOS/ScheduleHelper')
    procs.append(subprocess.Popen([exe], env=dict(env, HOME=os.path.join(r, 'home')),
                                  stdout=subprocess.DEVNULL, stderr=log))
def cpu_ns(p):
    with open('/proc/%d/schedstat' % p.pid) as f:
        return int(f.read().split()[0])
def minor_faults(p):
    with open('/proc/%d/stat' % p.pid) as f:
        return int(f.read().rsplit(')', 1)[1].split()[7])
def sleep_until(offset):
    delay = start + offset - time.monotonic()
    if delay > 0:
        time.sleep(delay)
# Passes fall at whole fake minutes: real offsets k * real_minute.
sleep_until(real_minute / 2)
first = [(cpu_ns(p), minor_faults(p)) for p in procs]
for k in range(1, minutes + 1):
    if case == 'changed':
        for s in supports:
            put(s, versions[k % 2])
    sleep_until(real_minute / 2 + k * real_minute)
last = [(cpu_ns(p), minor_faults(p)) for p in procs]
late = time.monotonic() - (start + real_minute / 2 + minutes * real_minute)
for p in procs:
    alive = p.poll() is None
    p.terminate()
    p.wait()
    if not alive:
        sys.exit('a helper ended early')
for r, a, b in zip(roots, first, last):
    print('%.1f %.0f' % ((b[0] - a[0]) / 1000 / minutes,
                         (b[1] - a[1]) / minutes))
if late > real_minute / 4:
    print('warning: measured window ended %.1f s late' % late, file=sys.stderr)
PY
}

echo "load at start: $(uptime)"
results="$t/results"
: > "$results"
for form in $forms; do
  python3 "$here/make_schedule.py" "$t/a.plist" "$jobs" "$form" --idle
  # The other version: one never-due job's last argument differs, so the
  # bytes (and their digest) change but not what runs.
  python3 - "$t/a.plist" "$t/b.plist" <<'PY'
import plistlib, sys
data = open(sys.argv[1], 'rb').read()
fmt = plistlib.FMT_BINARY if data.startswith(b'bplist') else plistlib.FMT_XML
schedule = plistlib.loads(data)
first = sorted(schedule['Jobs'])[0]
schedule['Jobs'][first]['command'][-1] = '--QUIET'
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(schedule, f, fmt=fmt)
PY
  bytes=$(stat -c %s "$t/a.plist")
  for case in changed unchanged; do
    echo "$form $case: $jobs jobs, $bytes bytes, $minutes fake minutes measured"
    mapfile -t cpu < <(SPEED=$speed MINUTES=$minutes LIBFAKETIME=$libfaketime \
      run_case "$case" "$t/a.plist" "$t/b.plist" "${roots[@]}")
    [ "${#cpu[@]}" = "${#roots[@]}" ] || { echo "the run failed" >&2; exit 1; }
    for r in "${roots[@]}"; do
      [ ! -s "$r/helper.log" ] || { echo "$r/helper.log:"; head -n5 "$r/helper.log"; }
    done
    parse_us=$("$t/parse" "$t/a.plist" "$t/b.plist" "$parses")
    echo "$form $case ${cpu[0]} ${cpu[1]:-- -} $parse_us" >> "$results"
  done
done
echo "load at end: $(uptime)"
echo
python3 - "$results" <<'PY'
import sys
print('%-6s %-9s %10s %8s %10s %8s %11s %8s %8s' % (
    'form', 'case', 'helper µs', 'faults', 'before µs', 'faults',
    'libplist µs', 'helper/', 'before/'))
print('%-6s %-9s %10s %8s %10s %8s %11s %8s %8s' % (
    '', '', 'per pass', 'per pass', 'per pass', 'per pass', 'per parse',
    'libplist', 'libplist'))
for line in open(sys.argv[1]):
    form, case, helper, hfaults, before, bfaults, parse = line.split()
    ratio = lambda v: '-' if v == '-' else '%.2f' % (float(v) / float(parse))
    print('%-6s %-9s %10s %8s %10s %8s %11s %8s %8s' % (
        form, case, helper, hfaults, before, bfaults, parse, ratio(helper),
        ratio(before)))
PY
