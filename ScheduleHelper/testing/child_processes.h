// Forked children for tests that need processes of their own: each runs a
// body, hands back a short report and its exit status, and may wait at a
// gate so that many begin at the same moment.
#ifndef SCHEDULEHELPER_TESTING_CHILD_PROCESSES_H_
#define SCHEDULEHELPER_TESTING_CHILD_PROCESSES_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sh {

// How a child ended and what it reported.
struct ChildOutcome {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string report;  // the text its body left in `report`
  bool Succeeded() const { return signal == 0 && exit_code == 0; }
  // "exit status 3" or "killed by signal 9", for failure messages.
  std::string Describe() const;
};

// The body runs in the child, fills `report` (sent to the parent once it
// returns) and returns the child's exit status. It must not return into
// the test's code: the child always ends with _exit after it.
using ChildBody = std::function<int(std::string* report)>;

// Children of this process, started one by one and collected in any order.
// Those still running at destruction are killed and collected, so a failing
// test leaves no process behind.
class ChildProcesses {
 public:
  ChildProcesses() = default;
  ~ChildProcesses();
  ChildProcesses(const ChildProcesses&) = delete;
  ChildProcesses& operator=(const ChildProcesses&) = delete;

  // Forks a child that runs `body` once Release() was called (at once when
  // it already was); returns its index.
  size_t Start(ChildBody body);
  // Lets every waiting child go at the same moment.
  void Release();
  // Waits for the child `index` to end, releasing the gate first. Each
  // child is waited for once.
  ChildOutcome Wait(size_t index);
  // Waits for every child not yet waited for, in start order.
  std::vector<ChildOutcome> WaitAll();

 private:
  struct Child {
    pid_t pid = -1;
    int report_fd = -1;  // read end; -1 once collected
  };
  int gate_[2] = {-1, -1};  // children read [0]; open while [1] is
  bool released_ = false;
  std::vector<Child> children_;
};

// Runs `body` in one child and waits for it.
ChildOutcome RunInChild(ChildBody body);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_CHILD_PROCESSES_H_
