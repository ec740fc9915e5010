#!/usr/bin/env bash
# A schedule holding one huge token (a comment, an attribute value) costs a
# pass time linear in its size, and SIGTERM stops the helper within a second
# while such a file is read.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"

# big_schedule MIB SHAPE: an XML schedule of one job "big", due every minute,
# beside a token of MIB MiB.
big_schedule() {
  python3 - "$support/schedule.plist" "$1" "$2" <<'PY'
import sys
path, size, shape = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
jobs = (b'<key>Jobs</key><dict><key>big</key><dict><key>time</key>'
        b'<string>* * * * *</string><key>command</key><array>'
        b'<string>big</string></array></dict></dict>')
head = b'<?xml version="1.0" encoding="UTF-8"?>\n'
if shape == 'comment':
    body = b'<plist version="1.0"><dict><!--' + b'x' * size + b'-->' + jobs
elif shape == 'attribute':
    body = b'<plist version="' + b'1' * size + b'"><dict>' + jobs
with open(path, 'wb') as f:
    f.write(head + body + b'</dict></plist>\n')
PY
  chmod 600 "$support/schedule.plist"
}

# first_pass_ms MIB SHAPE: how long a fresh helper takes to start "big".
first_pass_ms() {
  kill_jobs
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.*
  stage_host
  big_schedule "$1" "$2"
  local before after pid
  before=$(date +%s%N)
  start_helper pid
  for _ in $(seq 3000); do [ "$(count big)" -ge 1 ] && break; sleep 0.01; done
  after=$(date +%s%N)
  [ "$(count big)" -ge 1 ] || fail "no pass over $1 MiB ($2) within 30 s"
  stop_helper "$pid"
  echo $(( (after - before) / 1000000 ))
}

for shape in comment attribute; do
  echo "== a pass over one $shape of 4 and 16 MiB"
  small=$(first_pass_ms 4 "$shape")
  large=$(first_pass_ms 16 "$shape")
  echo "4 MiB: $small ms, 16 MiB: $large ms"
  # Linear: four times the bytes, well under 16 times the time (an
  # unfinished token scanned again at every piece made it 16 times).
  [ "$large" -le $(( 8 * small + 1000 )) ] ||
    fail "16 MiB took $large ms against $small ms for 4 MiB"
  [ "$large" -le 5000 ] || fail "a pass over 16 MiB took $large ms"
done

echo "== a stop while a comment of 16 MiB is read"
kill_jobs
rm -rf "$t/Host.app" "$t/home" "$t"/stderr.*
stage_host
big_schedule 16 comment
start_helper huge
sleep 0.1
before=$(date +%s%N)
stop_helper "$huge"
after=$(date +%s%N)
ms=$(( (after - before) / 1000000 ))
echo "stopped in $ms ms"
[ "$ms" -le 1000 ] || fail "the helper took $ms ms to stop"
echo "ok"
