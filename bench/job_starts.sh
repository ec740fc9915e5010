#!/usr/bin/env bash
# CPU the real helper spends starting N jobs (default 10,000) of a host
# that exits at once, per start, against a bare posix_spawn loop of the
# same host and arguments; with RUNNING (default 0) jobs of the helper
# still running beside them. Usage: bench/job_starts.sh BUILD [N]
# (as root: thousands of processes). The helper's CPU is read from
# /proc/PID/schedstat around its pass, so reaping and log lines count.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD [N]}" && pwd)
n=${2:-10000}
running=${RUNNING:-0}
helper=$build/bin/ScheduleHelper
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || { echo "libfaketime is not installed"; exit 1; }
t=$(mktemp -d)
cleanup() {
  [ -z "${hpid:-}" ] || kill -TERM "$hpid" 2>/dev/null || true
  [ ! -s "$t/waiting" ] || xargs kill -KILL < "$t/waiting" 2>/dev/null || true
  rm -rf "$t"
}
trap cleanup EXIT

# The host: "wait" notes its pid and waits to be killed; anything else
# exits at once. Static, so thousands that wait cost little memory.
cat > "$t/host.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "wait") == 0) {
    int fd = open(getenv("WAITING"), O_WRONLY | O_APPEND | O_CREAT, 0600);
    dprintf(fd, "%d\n", (int)getpid());
    close(fd);
    pause();
  }
  return 0;
}
C
sed -i '1i #include <stdlib.h>' "$t/host.c"
# The floor: N posix_spawn calls and their waitpid, its own CPU only.
cat > "$t/loop.c" <<'C'
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char** environ;
static double cpu(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 +
         u.ru_stime.tv_usec;
}
int main(int argc, char** argv) {
  int n = atoi(argv[2]), running = atoi(argv[3]);
  char* wait_argv[] = {argv[1], "wait", NULL};
  pid_t* waiting = malloc(sizeof(pid_t) * (running + 1));
  for (int i = 0; i < running; ++i)
    posix_spawn(&waiting[i], argv[1], NULL, NULL, wait_argv, environ);
  char id[32];
  char* job_argv[] = {argv[1], "--run-job", id, "--quiet", NULL};
  double start = cpu();
  for (int i = 0; i < n; ++i) {
    snprintf(id, sizeof id, "job-%d", i);
    pid_t pid;
    if (posix_spawn(&pid, argv[1], NULL, NULL, job_argv, environ) != 0) return 1;
  }
  for (int done = 0; done < n;) {
    pid_t pid = waitpid(-1, NULL, 0);
    if (pid < 0) return 1;
    int theirs = 0;
    for (int i = 0; i < running; ++i) theirs |= waiting[i] == pid;
    if (!theirs) ++done;
  }
  printf("%.1f\n", (cpu() - start) / n);
  for (int i = 0; i < running; ++i) kill(waiting[i], SIGKILL);
  return 0;
}
C
cc -O2 -static -o "$t/host" "$t/host.c"
cc -O2 -o "$t/loop" "$t/loop.c"

bundle="$t/Host.app/Contents/Library/LoginItems/ScheduleHelper.app"
host="$t/Host.app/Contents/MacOS/Corvada Fundix for MySQL"
support="$t/home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL"
mkdir -p "$bundle/Contents/MacOS" "$(dirname "$host")" "$support"
cp "$helper" "$bundle/Contents/MacOS/ScheduleHelper"
cp "$t/host" "$host"
# The waiting jobs at 10:58 (the first pass), the N quick ones at 10:59.
python3 - "$support/schedule.plist" "$n" "$running" <<'PY'
import plistlib, sys
n, running = int(sys.argv[2]), int(sys.argv[3])
jobs = {'wait-%d' % i: {'time': '58 10 * * *', 'command': ['wait', str(i)]}
        for i in range(running)}
jobs.update({'job-%d' % i: {'time': '59 10 * * *',
                            'command': ['--run-job', 'job-%d' % i, '--quiet']}
             for i in range(n)})
with open(sys.argv[1], 'wb') as f:
    plistlib.dump({'Jobs': jobs}, f, fmt=plistlib.FMT_BINARY)
PY
chmod 600 "$support/schedule.plist"

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
export WAITING="$t/waiting"
env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR -u JOURNAL_STREAM HOME="$t/home" \
  TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME="@2026-12-16 10:58:57" \
  FAKETIME_NO_CACHE=1 "$bundle/Contents/MacOS/ScheduleHelper" 2>/dev/null &
hpid=$!
# Until every waiting job runs, then to just before 10:59.
for _ in $(seq 600); do
  [ "$(cat "$t/waiting" 2>/dev/null | wc -l)" -ge "$running" ] && break
  sleep 0.1
done
sleep 2.5
before=$(cpu_ns "$hpid")
sleep 3
# The 10:59 pass: done once the helper's CPU stands still.
last=$(cpu_ns "$hpid")
while sleep 1; do
  now=$(cpu_ns "$hpid")
  [ $((now - last)) -lt 2000000 ] && break
  last=$now
done
helper_us=$(awk -v a="$before" -v b="$now" -v n="$n" 'BEGIN {printf "%.1f", (b - a) / 1000 / n}')
kill -TERM "$hpid"
wait "$hpid" || true
hpid=
[ ! -s "$t/waiting" ] || xargs kill -KILL < "$t/waiting" 2>/dev/null || true
rm -f "$t/waiting"
bare_us=$("$t/loop" "$host" "$n" "$running")
echo "jobs=$n running=$running helper_us_per_start=$helper_us bare_posix_spawn_us_per_start=$bare_us ratio=$(awk -v a="$helper_us" -v b="$bare_us" 'BEGIN {printf "%.2f", a / b}')"
