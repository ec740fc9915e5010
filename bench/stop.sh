#!/usr/bin/env bash
# How long the real helper takes to obey SIGTERM while it reads a large
# schedule, and what its first pass over that file costs, next to another
# build in the same run. Files, each under the 64 MiB cap:
#
#   refs57   binary, 57 MiB: a `Jobs` table of 30 million entries that all
#            name one key object and one job object (ten objects in all)
#   xml32    XML, 32 MiB, plistlib's jobs (bench/make_schedule.py)
#   xml60    XML, 60 MiB, the same
#   token16  XML, 16 MiB: one comment of 16 MiB before one job
#
# For each file and build: "pass" is one helper's first pass run to its end
# (CPU from /proc/PID/schedstat once it stops growing, and the peak
# resident set VmHWM); "stop" starts a fresh helper, sends SIGTERM DELAY
# seconds later (while the pass reads) and takes the real time from the
# signal to the helper's exit, RUNS times (median and largest printed).
#
#   bench/stop.sh BUILD [BEFORE_BUILD]
#
# Environment: RUNS (5), DELAY (0.3), FILES (all four, space-separated).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD [BEFORE_BUILD]}" && pwd)
before=
[ -z "${2:-}" ] || before=$(cd "$2" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

export RUNS=${RUNS:-5} DELAY=${DELAY:-0.3} FILES=${FILES:-refs57 xml32 xml60 token16}
echo "load at start: $(uptime)"
python3 - "$here" "$t" "$build" $before <<'PY'
import os, signal, statistics, subprocess, sys, time
here, t, *builds = sys.argv[1:]
runs, delay = int(os.environ['RUNS']), float(os.environ['DELAY'])

def refs57(path):
    # Objects: 0 root, 1 "Jobs", 2 the table, 3 the key, 4 the job,
    # 5 "time", 6 "command", 7 the time, 8 the command, 9 its item.
    n = 30_000_000
    objects = [
        b'\xd1\x01\x02',
        b'\x54Jobs',
        b'\xdf\x13' + n.to_bytes(8, 'big') + b'\x03' * n + b'\x04' * n,
        b'\x53key',
        b'\xd2\x05\x06\x07\x08',
        b'\x54time',
        b'\x57command',
        b'\x59* * * * *',
        b'\xa1\x09',
        b'\x53run',
    ]
    data = bytearray(b'bplist00')
    offsets = []
    for o in objects:
        offsets.append(len(data))
        data += o
    table = len(data)
    for off in offsets:
        data += off.to_bytes(4, 'big')
    data += bytes(6) + bytes([4, 1]) + len(objects).to_bytes(8, 'big')
    data += (0).to_bytes(8, 'big') + table.to_bytes(8, 'big')
    open(path, 'wb').write(data)

def xml_jobs(jobs):
    def make(path):
        subprocess.run([sys.executable, os.path.join(here, 'make_schedule.py'),
                        path, str(jobs), 'xml', '--idle'], check=True)
    return make

def token16(path):
    jobs = (b'<key>Jobs</key><dict><key>big</key><dict><key>time</key>'
            b'<string>0 0 1 1 *</string><key>command</key><array>'
            b'<string>big</string></array></dict></dict>')
    with open(path, 'wb') as f:
        f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">'
                b'<dict><!--' + b'x' * (16 << 20) + b'-->' + jobs +
                b'</dict></plist>\n')

makers = {'refs57': refs57, 'xml32': xml_jobs(144000),
          'xml60': xml_jobs(270000), 'token16': token16}

def stage(root, helper):
    bundle = os.path.join(root, 'Host.app/Contents/Library/LoginItems/'
                                'ScheduleHelper.app/Contents/MacOS')
    os.makedirs(bundle, exist_ok=True)
    os.makedirs(os.path.join(root, 'Host.app/Contents/MacOS'), exist_ok=True)
    exe = os.path.join(bundle, 'ScheduleHelper')
    subprocess.run(['cp', helper, exe], check=True)
    return exe

def support(root):
    return os.path.join(root, 'home/.local/share/Quillbrook Labs/'
                              'Corvada CC/Corvada for MySQL')

def start(root, exe, schedule):
    # A fresh home each time: no lock, no records, no kept tables.
    subprocess.run(['rm', '-rf', os.path.join(root, 'home')], check=True)
    os.makedirs(support(root))
    dest = os.path.join(support(root), 'schedule.plist')
    subprocess.run(['cp', schedule, dest], check=True)
    os.chmod(dest, 0o600)
    env = {k: v for k, v in os.environ.items()
           if k not in ('XDG_DATA_HOME', 'XDG_RUNTIME_DIR', 'JOURNAL_STREAM')}
    env.update(HOME=os.path.join(root, 'home'), TZ='UTC')
    return subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(root, 'helper.log'), 'ab'))

def cpu_ns(p):
    with open('/proc/%d/schedstat' % p.pid) as f:
        return int(f.read().split()[0])

def hwm_kib(p):
    with open('/proc/%d/status' % p.pid) as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])

helpers = []
for i, b in enumerate(builds):
    root = os.path.join(t, 'h%d' % i)
    helpers.append((b, root, stage(root, os.path.join(b, 'bin/ScheduleHelper'))))

for name in os.environ['FILES'].split():
    path = os.path.join(t, name + '.plist')
    makers[name](path)
    size = os.path.getsize(path)
    for b, root, exe in helpers:
        p = start(root, exe, path)
        last, still = -1, 0
        while still < 10:  # CPU unchanged for a second: the pass is over
            time.sleep(0.1)
            now = cpu_ns(p)
            still = still + 1 if now == last else 0
            last = now
        pass_ms, hwm = last / 1e6, hwm_kib(p)
        p.terminate()
        p.wait()
        stops = []
        for _ in range(runs):
            p = start(root, exe, path)
            time.sleep(delay)
            at = time.monotonic()
            p.send_signal(signal.SIGTERM)
            p.wait()
            stops.append((time.monotonic() - at) * 1000)
            if p.returncode != 0:
                print('  exit status %d' % p.returncode)
        print('%-8s %5.1f MiB  %-40s pass %7.0f ms CPU, VmHWM %7d KiB;'
              ' stop median %6.0f ms, max %6.0f ms' %
              (name, size / 2**20, b[-40:], pass_ms, hwm,
               statistics.median(stops), max(stops)))
    os.remove(path)
PY
