#include "testing/system_calls.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sh {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

sock_filter Statement(uint16_t code, uint32_t k) {
  return sock_filter{code, 0, 0, k};
}
sock_filter Jump(uint16_t code, uint32_t k, uint8_t if_true, uint8_t if_false) {
  return sock_filter{code, if_true, if_false, k};
}

int64_t Field(const char* text, const char* name) {
  const char* at = strstr(text, name);
  return at == nullptr ? -1 : strtoll(at + strlen(name), nullptr, 10);
}

}  // namespace

bool ForbidSystemCalls(const std::vector<ForbiddenCall>& calls,
                       std::string* error) {
  if (kArch == 0) {
    if (error != nullptr) *error = "no system call filter on this machine";
    return false;
  }
  std::vector<sock_filter> program;
  program.push_back(
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (const ForbiddenCall& call : calls) {
    program.push_back(
        Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (call.flags_arg < 0) {
      program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K,
                             static_cast<uint32_t>(call.number), 0, 1));
    } else {
      program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K,
                             static_cast<uint32_t>(call.number), 0, 3));
      // The argument's low half (both machines are little-endian).
      program.push_back(Statement(
          BPF_LD | BPF_W | BPF_ABS,
          static_cast<uint32_t>(offsetof(seccomp_data, args) +
                                8 * static_cast<size_t>(call.flags_arg))));
      program.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, call.flags, 0, 1));
    }
    program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  }
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog = {static_cast<unsigned short>(program.size()),
                      program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
    if (error != nullptr) {
      *error = std::string("no system call filter: ") + strerror(errno);
    }
    return false;
  }
  return true;
}

std::vector<ForbiddenCall> FstatCalls() {
  std::vector<ForbiddenCall> calls;
#ifdef SYS_fstat
  calls.push_back({SYS_fstat});
#endif
#ifdef SYS_newfstatat
  calls.push_back({SYS_newfstatat, 3, AT_EMPTY_PATH});
#endif
#ifdef SYS_statx
  calls.push_back({SYS_statx, 2, AT_EMPTY_PATH});
#endif
  return calls;
}

std::vector<ForbiddenCall> StatCalls() {
  std::vector<ForbiddenCall> calls;
#ifdef SYS_stat
  calls.push_back({SYS_stat});
#endif
#ifdef SYS_lstat
  calls.push_back({SYS_lstat});
#endif
#ifdef SYS_fstat
  calls.push_back({SYS_fstat});
#endif
#ifdef SYS_newfstatat
  calls.push_back({SYS_newfstatat});
#endif
#ifdef SYS_statx
  calls.push_back({SYS_statx});
#endif
  return calls;
}

IoCalls IoCallsSoFar() {
  // One open, one read, one close, whatever the answer.
  char text[1024] = {};
  const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  IoCalls calls;
  if (fd < 0) return IoCalls{-1, -1};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return IoCalls{-1, -1};
  calls.reads = Field(text, "syscr: ");
  calls.writes = Field(text, "syscw: ");
  return calls;
}

IoCalls IoCallsOf(const std::function<void()>& body) {
  const IoCalls before = IoCallsSoFar();
  body();
  const IoCalls after = IoCallsSoFar();
  const IoCalls again = IoCallsSoFar();
  // `after` counts the read that asked for `before`; `again` shows what
  // one asking costs.
  const int64_t asking_reads = again.reads - after.reads;
  const int64_t asking_writes = again.writes - after.writes;
  return IoCalls{after.reads - before.reads - asking_reads,
                 after.writes - before.writes - asking_writes};
}

}  // namespace sh
