// The real PosixEnv with its protected hooks turned, for tests of the
// paths the real system takes only on some machines.
#ifndef SCHEDULEHELPER_TESTING_POSIX_ENV_HOOKS_H_
#define SCHEDULEHELPER_TESTING_POSIX_ENV_HOOKS_H_

#include <atomic>
#include <string>
#include <utility>

#include "platform/posix_env.h"

namespace sh {

// A PosixEnv told by `unnamed_error` (an errno) that the file system has no
// unnamed files, as an older kernel or a file system without O_TMPFILE
// says; 0 leaves the real answer. Counts the attempts (from any thread).
class UnnamedFilesPosixEnv : public PosixEnv {
 public:
  explicit UnnamedFilesPosixEnv(int unnamed_error, Options options = {})
      : PosixEnv(std::move(options)), unnamed_error_(unnamed_error) {}
  std::atomic<int> unnamed_opens{0};

 protected:
  int OpenUnnamedFile(const std::string& folder) override {
    ++unnamed_opens;
    if (unnamed_error_ != 0) return -unnamed_error_;
    return PosixEnv::OpenUnnamedFile(folder);
  }

 private:
  const int unnamed_error_;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_POSIX_ENV_HOOKS_H_
