#!/usr/bin/env bash
# A change of time zone while the helper runs counts from the next pass: in
# a private mount namespace a zone file is bound over /etc/localtime (TZ
# unset) and another one bound over it between passes; a job at a local
# minute of the new zone starts at that minute, and the old zone's job not.
set -euo pipefail
# Re-run inside a private mount namespace, or skip where none can be made.
if [ -z "${SH_ZONE_TEST_NS:-}" ]; then
  unshare -m --propagation private true 2>/dev/null ||
    { echo "no private mount namespace can be made"; exit 77; }
  exec env SH_ZONE_TEST_NS=1 unshare -m --propagation private \
    bash "$0" "$@"
fi
utc=/usr/share/zoneinfo/Etc/UTC tokyo=/usr/share/zoneinfo/Asia/Tokyo
if [ ! -f "$utc" ] || [ ! -f "$tokyo" ]; then echo "no zone files"; exit 77; fi
[ -e /etc/localtime ] || { echo "no /etc/localtime to bind over"; exit 77; }
source "$(dirname "$0")/helper_lib.sh"

# The binds go before the files under them are removed.
unbind_zones() {
  while umount /etc/localtime 2>/dev/null; do :; done
  cleanup
}
trap unbind_zones EXIT

stage_host
# Copies, so each bind brings a file of its own (glibc notices the new one).
cp "$utc" "$t/zone.utc"
cp "$tokyo" "$t/zone.tokyo"
mount --bind "$t/zone.utc" /etc/localtime ||
  { echo "cannot bind a zone file over /etc/localtime"; exit 77; }
[ "$(env -u TZ date +%Z)" = UTC ] || fail "the bound zone is not UTC"

# 20:00 in Tokyo is 11:00 UTC; 11:00 in Tokyo is 02:00 UTC.
write_schedule "{'Jobs': {
  'before': {'time': '59 10 * * *', 'command': ['before']},
  'tokyo': {'time': '0 20 * * *', 'command': ['tokyo']},
  'old-zone': {'time': '0 11 * * *', 'command': ['old-zone']},
}}"

# 10:58:50 UTC ten times faster: 10:59 comes after 1 real second, 11:00
# after 7. The zone changes in between, at about 10:59:25.
env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u TZ HOME="$t/home" \
  LD_PRELOAD="$libfaketime" FAKETIME_NO_CACHE=1 \
  FAKETIME="@2026-12-16 10:58:50 x10" \
  "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr.helper" &
pid=$!
sleep 3.5
mount --bind "$t/zone.tokyo" /etc/localtime
[ "$(env -u TZ date +%Z)" = JST ] || fail "the bound zone is not Tokyo's"
sleep 6
stop_helper "$pid"

echo "starts:"; cat "$starts"
[ "$(count before)" = 1 ] || fail "the old zone's 10:59 job started $(count before) times"
[ "$(count tokyo)" = 1 ] || fail "the new zone's 20:00 job started $(count tokyo) times"
[ "$(count old-zone)" = 0 ] || fail "a job at 11:00 of the old zone started"
# Without TZ the start line names the zone /etc/localtime links to.
if [ -L /etc/localtime ]; then
  zone=$(readlink /etc/localtime)
  zone=${zone##*zoneinfo/}
  grep -qF "started (pid $pid): " "$t/stderr.helper" || fail "no start line"
  grep -q "ScheduleHelper [^ ]* started (pid $pid): .*, zone \"$zone\" (/etc/localtime), " \
    "$t/stderr.helper" || fail "the start line does not name the zone \"$zone\" of /etc/localtime"
fi
# Only the start and end lines of the two jobs, and the helper's own.
! grep -v 'started job\| after \|ScheduleHelper [^ ]* started (pid\|stopping on SIG' \
  "$t/stderr.helper" | grep -q . ||
  fail "unexpected log lines"
echo "helper_zone_test: all passed"
