#!/usr/bin/env bash
# The real helpers keep each minute's jobs to one start whatever is done to
# the lock file under them: made read-only, a folder, a symlink, a FIFO or
# another user's; root's left in a user's folder, or that folder made
# unreadable; removed at second 30 and an older copy put back; and on a
# disk full from the start with a restart within the minute.
set -euo pipefail
source "$(dirname "$0")/helper_lib.sh"

minute_jobs="{'Jobs': {('m%02d%02d' % (h, m)): {'time': '%d %d * * *' % (m, h),
    'command': ['m%02d%02d' % (h, m)]} for h, m in [(10, 58), (10, 59),
    (11, 0), (11, 1), (11, 2)]}}"
lock="$support/ScheduleHelper.lock"
reset() {
  kill_jobs
  [ ! -e "$lock" ] || chattr -i "$lock" 2>/dev/null || true
  if mountpoint -q "$support" 2>/dev/null; then umount -l "$support"; fi
  rm -rf "$t/Host.app" "$t/home" "$t"/stderr.*
  stage_host
}
started() { [ "$(count "$1")" != 0 ]; }
wait_for() {  # JOB; at x10 a fake minute is 6 s of real time
  wait_until 30 "$1 never started" started "$1"
}
spoil() {  # WAY
  case $1 in
    read-only)
      chmod 400 "$lock"
      # Mode bits do not stop root; the immutable flag does.
      if [ "$(id -u)" = 0 ]; then chattr +i "$lock" 2>/dev/null || return 1; fi ;;
    folder) rm -f "$lock"; mkdir "$lock" ;;
    symlink) mv "$lock" "$lock.moved"; ln -s "$lock.moved" "$lock" ;;
    fifo) rm -f "$lock"; mkfifo "$lock" ;;
    root-owned)
      # Run as root the helper is root: any other user stands in.
      [ "$(id -u)" = 0 ] || return 1
      chown 65534:65534 "$lock" ;;
  esac
}

for way in read-only folder symlink fifo root-owned; do
  echo "== two helpers, the lock file made $way"
  reset
  write_schedule "$minute_jobs"
  start_helper first FAKETIME="@2026-12-16 10:58:50 x10"
  wait_for m1058
  if ! spoil "$way"; then
    echo "cannot make the lock file $way here: skipped"
    kill -KILL "$first"; wait "$first" 2>/dev/null || true
    continue
  fi
  start_helper second FAKETIME="@2026-12-16 10:58:52 x10"
  sleep 3.4          # fake 10:59:26; the first has judged 10:59
  kill -KILL "$first"; wait "$first" 2>/dev/null || true
  sleep 5            # fake 11:00:16; the second took over for 11:00
  stop_helper "$second"
  expect_once m1058 m1059 m1100
  none_twice
  grep -q "another ScheduleHelper.* is running; waiting for it to end" \
    "$t/stderr.second" || fail "the second helper did not say it waits"
done

# as_user VAR FAKETIME: start_helper as user 65534, whose home it is.
as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME="$t/home" TZ=UTC \
    LD_PRELOAD="$libfaketime" FAKETIME_NO_CACHE=1 FAKETIME="$2" \
    "$bundle/Contents/MacOS/ScheduleHelper" 2> "$t/stderr.$1" &
  printf -v "$1" '%s' "$!"
}
# Root's lock file left in a user's folder before either helper starts, or
# the folder made unreadable once the first holds it: the second helper
# waits all along, and takes over (the folder readable again) once the
# first is killed.
for way in root-lock unreadable-folder; do
  echo "== two helpers of a user, $way"
  # Modes and owners must bind the helpers: root's are not.
  if [ "$(id -u)" != 0 ]; then echo "(skipped: needs root)"; continue; fi
  reset
  write_schedule "$minute_jobs"
  chown -R 65534:65534 "$t/home"
  chmod 755 "$t"
  chmod 666 "$starts"
  case $way in
    root-lock)
      # As a helper run as root with the user's data folder left it: 0600,
      # the user's own helpers cannot even open it.
      printf '99999999\n%d\n' $(( $(date -u -d '2026-12-16 10:50' +%s) / 60 )) > "$lock"
      chmod 600 "$lock"
      chown 0:0 "$lock" ;;
  esac
  as_user first "@2026-12-16 10:58:50 x10"
  wait_for m1058
  [ "$way" != unreadable-folder ] || chmod 300 "$support"
  as_user second "@2026-12-16 10:58:52 x10"
  sleep 3.4          # fake 10:59:26; the first has judged 10:59
  kill -KILL "$first"; wait "$first" 2>/dev/null || true
  [ "$way" != unreadable-folder ] || chmod 700 "$support"
  sleep 5            # fake 11:00:16; the second took over for 11:00
  stop_helper "$second"
  expect_once m1058 m1059 m1100
  none_twice
  case $way in
    root-lock)
      grep -q "another ScheduleHelper.* is running; waiting for it to end" \
        "$t/stderr.second" || fail "the second helper did not say it waits"
      [ "$(stat -c %u "$lock")" = 65534 ] || fail "root's lock file was kept" ;;
    unreadable-folder)
      [ "$(grep -c "Permission denied; no minute is judged until its folder can be locked" \
        "$t/stderr.second")" = 1 ] || fail "the second helper did not say why it waits once" ;;
  esac
done

echo "== the lock file removed at second 30, then an older copy put back"
reset
write_schedule "$minute_jobs"
start_helper first FAKETIME="@2026-12-16 10:58:20 x10"
wait_for m1058
start_helper second FAKETIME="@2026-12-16 10:58:21 x10"
sleep 0.9            # fake 10:58:30
cp "$lock" "$t/older"
rm -f "$lock"
sleep 1              # fake 10:58:40
cp "$t/older" "$lock.new" && mv "$lock.new" "$lock"
sleep 3.5            # fake 10:59:15; the first judged 10:59
cp "$t/older" "$lock.new" && mv "$lock.new" "$lock"
kill -KILL "$first"; wait "$first" 2>/dev/null || true
sleep 5              # fake 11:00:05
stop_helper "$second"
expect_once m1058 m1059 m1100
none_twice

echo "== a disk full from the start and a restart within the minute"
reset
write_schedule "$minute_jobs"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k,mode=0700 tmpfs "$support" 2>/dev/null; then
  write_schedule "$minute_jobs"
  dd if=/dev/zero of="$support/filler" bs=4k 2>/dev/null || true
  dd if=/dev/zero of="$support/filler2" bs=1 2>/dev/null || true
  start_helper a FAKETIME="@2026-12-16 10:58:45 x10"
  wait_for m1059     # 10:58, the minute it began in, cannot be recorded
  kill -KILL "$a"; wait "$a" 2>/dev/null || true
  start_helper b FAKETIME="@2026-12-16 10:59:10 x10"   # as a unit restart would
  wait_for m1100
  stop_helper "$b"
  [ "$(count m1058)" = 0 ] || fail "m1058 started though it could not be recorded"
  expect_once m1059 m1100
  none_twice
  grep -q "error in lock file .*: No space left on device" "$t/stderr.a" ||
    fail "no line for the full disk"
  umount -l "$support"
else
  echo "cannot mount a tmpfs here: skipped"
fi
echo "ok"
