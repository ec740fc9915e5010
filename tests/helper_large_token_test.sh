#!/usr/bin/env bash
# A schedule holding one huge token (a comment, an attribute value) is read
# and its job started, and SIGTERM stops the helper cleanly while such a file
# is read. What makes both quick is counted, not timed, in
# ScheduleHelper/schedule/reader_pieces_test.cc (bytes the parser scans per
# byte of the file, pieces between two questions about a stop); the times
# are measured in bench/ (bench/README.md).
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

# first_pass MIB SHAPE: a fresh helper over such a file starts "big".
first_pass() {
  kill_jobs
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.*
  stage_host
  big_schedule "$1" "$2"
  local pid
  start_helper pid
  # A wait for the start, not a bound on it: the pass takes well under a
  # second, but a loaded machine may take far longer.
  for _ in $(seq 6000); do [ "$(count big)" -ge 1 ] && break; sleep 0.05; done
  [ "$(count big)" -ge 1 ] || fail "no pass over $1 MiB ($2)"
  stop_helper "$pid"
}

for shape in comment attribute; do
  echo "== a pass over one $shape of 4 and 16 MiB"
  first_pass 4 "$shape"
  first_pass 16 "$shape"
done

echo "== a stop while a comment of 16 MiB is read"
kill_jobs
rm -rf "$t/Host.app" "$t/home" "$t"/stderr.*
stage_host
big_schedule 16 comment
start_helper huge
sleep 0.1
# Exits with 0 whether the stop came during the read or after it.
stop_helper "$huge"
if grep -q "error in schedule file" "$t/stderr.huge"; then
  cat "$t/stderr.huge" >&2
  fail "the stop was logged as an error"
fi
echo "ok"
