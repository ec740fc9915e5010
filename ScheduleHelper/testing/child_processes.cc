#include "testing/child_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/failure.h"

namespace sh {
namespace {

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

[[noreturn]] void RunChild(int gate, int report_fd, const ChildBody& body) {
  if (gate >= 0) {
    char byte;
    while (read(gate, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  std::string report;
  const int status = body(&report);
  size_t done = 0;
  while (done < report.size()) {
    const ssize_t n =
        write(report_fd, report.data() + done, report.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(125);
    done += static_cast<size_t>(n);
  }
  _exit(status);
}

}  // namespace

std::string ChildOutcome::Describe() const {
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "exit status " + std::to_string(exit_code);
}

ChildProcesses::~ChildProcesses() {
  for (Child& child : children_) {
    if (child.report_fd < 0) continue;
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    CloseIfOpen(&child.report_fd);
  }
  CloseIfOpen(&gate_[0]);
  CloseIfOpen(&gate_[1]);
}

size_t ChildProcesses::Start(ChildBody body) {
  if (!released_ && gate_[0] < 0 && pipe2(gate_, O_CLOEXEC) != 0) {
    KitFailure(std::string("pipe: ") + strerror(errno));
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    KitFailure(std::string("pipe: ") + strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) KitFailure(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    close(report[0]);
    // Only the parent may hold the gate shut.
    if (gate_[1] >= 0) close(gate_[1]);
    RunChild(gate_[0], report[1], body);
  }
  close(report[1]);
  children_.push_back({pid, report[0]});
  return children_.size() - 1;
}

void ChildProcesses::Release() {
  released_ = true;
  CloseIfOpen(&gate_[1]);
}

ChildOutcome ChildProcesses::Wait(size_t index) {
  Release();
  Child& child = children_.at(index);
  if (child.report_fd < 0) KitFailure("child waited for twice");
  ChildOutcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.report_fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.report.append(buffer, static_cast<size_t>(n));
  }
  CloseIfOpen(&child.report_fd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) KitFailure(std::string("waitpid: ") + strerror(errno));
  }
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

std::vector<ChildOutcome> ChildProcesses::WaitAll() {
  std::vector<ChildOutcome> outcomes;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].report_fd >= 0) outcomes.push_back(Wait(i));
  }
  return outcomes;
}

ChildOutcome RunInChild(ChildBody body) {
  ChildProcesses children;
  return children.Wait(children.Start(std::move(body)));
}

}  // namespace sh
