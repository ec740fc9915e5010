#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sh {
namespace {

// In a child: closes the descriptors in `closed` (a bit per descriptor),
// opens them again, then opens a file. Exit status: 0 when each of 0, 1
// and 2 is /dev/null or was left as it was, and the file got descriptor 3
// or above; otherwise the descriptor that was wrong, plus 10.
int RunInChild(int closed) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    struct stat null_st;
    if (stat("/dev/null", &null_st) != 0) _exit(20);
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed & (1 << fd)) close(fd);
    }
    if (!OpenClosedStandardDescriptors()) _exit(21);
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st;
      if (fstat(fd, &st) != 0) _exit(10 + fd);
      if ((closed & (1 << fd)) && st.st_rdev != null_st.st_rdev) _exit(10 + fd);
    }
    const int file = open("/dev/null", O_RDONLY);
    _exit(file > 2 ? 0 : 13);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OpenClosedStandardDescriptorsTest, EveryClosedOneIsDevNull) {
  // Each of the eight ways 0, 1 and 2 may be closed.
  for (int closed = 0; closed < 8; ++closed) {
    EXPECT_EQ(RunInChild(closed), 0) << "closed set " << closed;
  }
}

}  // namespace
}  // namespace sh
