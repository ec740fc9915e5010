// Test helpers that look at this machine's processes through /proc.
#ifndef SCHEDULEHELPER_TESTING_PROCESSES_H_
#define SCHEDULEHELPER_TESTING_PROCESSES_H_

#include <sys/types.h>

#include <vector>

namespace sh {

// Pids whose parent is `parent`; with `zombies_only`, only ended ones that
// nobody has collected yet.
std::vector<pid_t> ChildrenOf(pid_t parent, bool zombies_only);

// Kills and collects a forked test child unless the test already collected
// it (then call Release()), so a failing test leaves no process behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  void Release() { pid_ = -1; }

 private:
  pid_t pid_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_PROCESSES_H_
