#!/usr/bin/env python3
"""Writes benchmark schedules with plistlib, a writer that is not ours.

make_schedule.py OUT JOBS xml|binary [--due-every N] [--idle]

Time specifications are a realistic mix of '*', lists, ranges and steps.
Judged at Wednesday 2026-12-16 10:30 (week from Sunday), every N-th job
(default 100, so about 1 %) is due and no other job is. With --idle no job
is due anywhere between 10:00 and 10:59 on that day, so a helper run then
only waits.
"""
import plistlib
import sys

# Never due at Wed 2026-12-16 10:30; each fails a different field, so the
# judge's early exits are all exercised.
NOT_DUE = [
    '0 2 * * *',
    '*/15 3 * * 1-5',
    '5,35 */6 * * *',
    '0 0 1 * *',
    '45 9-17 * * 1-5',
    '*/10 * * * 0,6',
    '30 10 1-7 * *',
    '30 10 * 1-6 *',
    '0-29 * * * *',
    '15 22 * * 5',
    '0 12 13 * 5',
    '*/7 8-18/2 * * *',
    '20,40 6-9 * * *',
    '30 4 */2 * *',
    '0 */4 * * 1',
]
# Due at Wed 2026-12-16 10:30.
DUE = [
    '30 10 * * *',
    '*/15 * * * *',
    '30 10 16 12 3',
    '* * * * *',
    '0-59/10 9-17 * * 1-5',
    '30 */2 * * *',
]
# Never due between 10:00 and 10:59 on any day: the hour field leaves 10 out.
IDLE = [
    '0 2 * * *',
    '*/15 3 * * 1-5',
    '5,35 */6 * * *',
    '45 11-17 * * 1-5',
    '*/10 0-9 * * 0,6',
    '30 4 */2 * *',
    '0 12 13 * 5',
    '*/7 12-18/2 * * *',
]


def schedule(jobs, due_every, idle):
    table = {}
    for i in range(jobs):
        if idle:
            spec = IDLE[i % len(IDLE)]
        elif due_every and i % due_every == 0:
            spec = DUE[(i // due_every) % len(DUE)]
        else:
            spec = NOT_DUE[i % len(NOT_DUE)]
        table['job-%06d' % i] = {
            'time': spec,
            'command': ['--run-job', 'job-%06d' % i, '--quiet'],
        }
    return {
        'Jobs': table,
        'oci': {'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8', 'TZ': 'UTC'},
    }


def main(argv):
    args = [a for a in argv[1:] if not a.startswith('--')]
    flags = argv[1:]
    due_every = 100
    if '--due-every' in flags:
        due_every = int(flags[flags.index('--due-every') + 1])
        args.remove(str(due_every))
    out, jobs, form = args[0], int(args[1]), args[2]
    fmt = plistlib.FMT_BINARY if form == 'binary' else plistlib.FMT_XML
    with open(out, 'wb') as f:
        plistlib.dump(schedule(jobs, due_every, '--idle' in flags), f, fmt=fmt)


if __name__ == '__main__':
    main(sys.argv)
