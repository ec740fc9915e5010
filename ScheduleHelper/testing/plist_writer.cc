#include "testing/plist_writer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/failure.h"

namespace sh {

void WritePlistWithPython(const std::string& path,
                          const std::string& python_value, PlistFormat format) {
  const std::string program =
      "import plistlib, sys\n"
      "value = " +
      python_value +
      "\n"
      "with open(sys.argv[1], 'wb') as f:\n"
      "    plistlib.dump(value, f, fmt=plistlib." +
      (format == PlistFormat::kXml ? "FMT_XML" : "FMT_BINARY") + ")\n";
  const pid_t pid = fork();
  if (pid < 0) KitFailure(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    execlp("python3", "python3", "-c", program.c_str(), path.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    KitFailure("python3 could not write " + path);
  }
  if (chmod(path.c_str(), 0600) != 0) {
    KitFailure("chmod " + path + ": " + strerror(errno));
  }
}

std::string XmlPlist(const std::string& root_value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
         root_value + "</plist>\n";
}

}  // namespace sh
