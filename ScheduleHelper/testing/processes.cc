#include "testing/processes.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace sh {

std::vector<pid_t> ChildrenOf(pid_t parent, bool zombies_only) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // A process may end between readdir and read (ESRCH): then it is no
    // child anyone waits for. std::ifstream would throw on that error.
    const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) continue;
    char buffer[1024];
    const size_t n = fread(buffer, 1, sizeof(buffer), file);
    fclose(file);
    std::string stat(buffer, n);
    // The name in parentheses may hold anything; the fields follow the last
    // ')'.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    char state = 0;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent && (!zombies_only || state == 'Z')) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

ChildGuard::~ChildGuard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace sh
