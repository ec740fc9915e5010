#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sh {

bool OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one, since those below
    // it are open by now.
    int opened;
    do {
      opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return false;
    if (opened != fd) {
      // Not the lowest after all (cannot happen single-threaded); put it
      // in place.
      const int placed = dup2(opened, fd);
      close(opened);
      if (placed != fd) return false;
    }
  }
  return true;
}

}  // namespace sh
