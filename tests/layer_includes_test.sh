#!/usr/bin/env bash
# Each layer passes on only its own headers: a production source compiled
# with its target's real flags (compile_commands.json) cannot name a header
# of the test kit, nor one of a layer beside or above its own, while the
# headers it may use still build. The helper's own sources sit beside the
# kit's folder, where the compiler looks first, so for them the test reads
# their includes instead.
# Arguments: source folder, build folder.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
[[ -f $build/compile_commands.json ]] || { echo "FAIL: no compile_commands.json in $build"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# SOURCE|HEADER|builds or fails: SOURCE stands for its target, compiled
# with that target's flags.
python3 - "$src" "$build" "$tmp" <<'PY'
import json, os, shlex, subprocess, sys

src, build, tmp = sys.argv[1:4]
table = """
ScheduleHelper/platform/log.cc|platform/env.h|builds
ScheduleHelper/platform/log.cc|testing/temp_dir.h|fails
ScheduleHelper/platform/log.cc|schedule/schedule.h|fails
ScheduleHelper/platform/log.cc|edition/edition.h|fails
ScheduleHelper/platform/log.cc|job_records.h|fails
ScheduleHelper/schedule/schedule.cc|schedule/schedule.h|builds
ScheduleHelper/schedule/schedule.cc|platform/env.h|builds
ScheduleHelper/schedule/schedule.cc|testing/temp_dir.h|fails
ScheduleHelper/schedule/schedule.cc|edition/edition.h|fails
ScheduleHelper/schedule/schedule.cc|job_records.h|fails
ScheduleHelper/edition/edition.cc|edition/edition.h|builds
ScheduleHelper/edition/edition.cc|testing/temp_dir.h|fails
ScheduleHelper/edition/edition.cc|schedule/schedule.h|fails
ScheduleHelper/edition/edition.cc|job_records.h|fails
ScheduleHelper/SHAppDelegate.cc|job_records.h|builds
ScheduleHelper/SHAppDelegate.cc|testing/fake_env.h|fails
ScheduleHelper/main.cc|SHAppDelegate.h|builds
ScheduleHelper/main.cc|testing/fake_env.h|fails
tools/jobs.cc|job_records.h|builds
tools/jobs.cc|schedule/schedule_file.h|builds
tools/jobs.cc|testing/fake_env.h|fails
tools/jobs.cc|testing/temp_dir.h|fails
tools/schedule_inspect_main.cc|command.h|builds
tools/schedule_inspect_main.cc|testing/fake_env.h|fails
"""
commands = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    commands[os.path.realpath(entry["file"])] = entry
failures = 0
checked = 0
for n, row in enumerate(l for l in table.split("\n") if l):
    source, header, expected = row.split("|")
    entry = commands.get(os.path.realpath(os.path.join(src, source)))
    if entry is None:
        print(f"FAIL: {source} is not in compile_commands.json")
        failures += 1
        continue
    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    probe = os.path.join(tmp, f"probe{n}.cc")
    with open(probe, "w") as f:
        f.write(f'#include "{header}"\n')
    out, args = [], iter(words)
    for word in args:
        if word == "-o":
            next(args)
        elif word == "-c":
            next(args)
        else:
            out.append(word)
    out += ["-fsyntax-only", probe]
    run = subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True)
    missing = f"{header}: No such file or directory" in run.stderr
    got = "builds" if run.returncode == 0 else ("fails" if missing else "error")
    checked += 1
    if got != expected:
        print(f"FAIL: {source} including {header} {got}, expected it {expected}")
        print(run.stderr[-2000:])
        failures += 1
print(f"{checked} includes compiled")
sys.exit(1 if failures else 0)
PY

# The helper's own sources, beside testing/: none names the kit.
found=$(grep -ln '#include "testing/' "$src"/ScheduleHelper/*.cc "$src"/ScheduleHelper/*.h |
  grep -v '_test\.cc$' || true)
[[ -z $found ]] || { echo "FAIL: production sources include the test kit: $found"; exit 1; }
echo "layer_includes_test: all passed"
