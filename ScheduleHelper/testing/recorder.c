/* A child for launch tests: writes what it was started with into "record"
 * beside the path it was started as (argv[0]), so the test can compare.
 * It takes nothing from its arguments or environment, which are what is
 * being observed. Each item is one letter, a value and a NUL byte:
 *   A argument (argv[0] first)   E environment entry   F open descriptor
 *   B blocked signal number      I ignored signal number
 *   P its pid                    S its session id
 * The file appears whole (written aside, then renamed). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static char buffer[1 << 20];
static size_t used;

static void Add(char kind, const char* value) {
  size_t length = strlen(value);
  if (used + length + 2 > sizeof(buffer)) exit(3);
  buffer[used++] = kind;
  memcpy(buffer + used, value, length);
  used += length;
  buffer[used++] = '\0';
}

static void AddNumber(char kind, long value) {
  char text[32];
  snprintf(text, sizeof(text), "%ld", value);
  Add(kind, text);
}

int main(int argc, char** argv) {
  /* Look before opening anything ourselves. */
  DIR* fds = opendir("/proc/self/fd");
  if (fds == NULL) return 2;
  int own = dirfd(fds);
  struct dirent* entry;
  while ((entry = readdir(fds)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    long fd = strtol(entry->d_name, NULL, 10);
    if (fd != own) AddNumber('F', fd);
  }
  closedir(fds);

  AddNumber('P', (long)getpid());
  AddNumber('S', (long)getsid(0));
  for (int i = 0; i < argc; ++i) Add('A', argv[i]);
  for (char** e = environ; e != NULL && *e != NULL; ++e) Add('E', *e);

  sigset_t blocked;
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigismember(&blocked, sig) == 1) AddNumber('B', sig);
    if (sigaction(sig, NULL, &action) == 0 && action.sa_handler == SIG_IGN) {
      AddNumber('I', sig);
    }
  }

  if (argc < 1) return 2;
  char folder[4096];
  snprintf(folder, sizeof(folder), "%s", argv[0]);
  char* slash = strrchr(folder, '/');
  if (slash == NULL) {
    snprintf(folder, sizeof(folder), ".");
  } else {
    *slash = '\0';
  }
  char temporary[4200];
  char final_path[4200];
  snprintf(temporary, sizeof(temporary), "%s/record.%ld", folder,
           (long)getpid());
  snprintf(final_path, sizeof(final_path), "%s/record", folder);
  int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 2;
  size_t done = 0;
  while (done < used) {
    ssize_t n = write(out, buffer + done, used - done);
    if (n <= 0) return 2;
    done += (size_t)n;
  }
  if (close(out) != 0 || rename(temporary, final_path) != 0) return 2;
  return 0;
}
