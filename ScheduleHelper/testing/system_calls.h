// What a test may learn of the system calls code makes: a child can be
// made to die at the first call of a kind it must not make, and the read
// and write calls of a stretch of code can be counted.
#ifndef SCHEDULEHELPER_TESTING_SYSTEM_CALLS_H_
#define SCHEDULEHELPER_TESTING_SYSTEM_CALLS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sh {

// A system call to forbid, by number (SYS_... from <sys/syscall.h>); with
// `flags_arg` >= 0, only when that argument has a bit of `flags` set (say
// newfstatat with AT_EMPTY_PATH, which is how glibc's fstat calls it).
struct ForbiddenCall {
  long number = -1;
  int flags_arg = -1;
  uint32_t flags = 0;
};

// From here on the calling process ends by SIGSYS at any call in `calls`.
// It cannot be undone, so call it in a child (see RunInChild). False with a
// reason when this kernel or machine has no such filter.
bool ForbidSystemCalls(const std::vector<ForbiddenCall>& calls,
                       std::string* error);

// The fstat-like calls of glibc: fstat, and newfstatat of a descriptor.
std::vector<ForbiddenCall> FstatCalls();
// Every call that stats a path or a descriptor.
std::vector<ForbiddenCall> StatCalls();

// Read and write calls, as the kernel counts them for the process
// (/proc/self/io). Other threads count too: use in one-threaded children.
struct IoCalls {
  int64_t reads = 0;
  int64_t writes = 0;
};
IoCalls IoCallsSoFar();
// The read and write calls `body` makes, less those of the asking.
IoCalls IoCallsOf(const std::function<void()>& body);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_SYSTEM_CALLS_H_
