#include "helper_process.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sh::inspect {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeleted = " (deleted)";
constexpr char kHelperName[] = "ScheduleHelper";

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::string> LinkTarget(const std::string& path) {
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  if (error) return std::nullopt;
  return target.string();
}

bool ParseLong(std::string_view text, long* value) {
  if (text.empty()) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// The boot time, seconds since the epoch, from the "btime" line.
std::optional<int64_t> BootSeconds(const std::string& proc_root) {
  std::optional<std::string> stat = ReadText(proc_root + "/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  for (std::string line; std::getline(lines, line);) {
    long value = 0;
    if (line.rfind("btime ", 0) == 0 && ParseLong(line.substr(6), &value)) {
      return value;
    }
  }
  return std::nullopt;
}

// Field 22 of /proc/PID/stat: the start, in clock ticks after boot. The
// command name (field 2) may hold spaces and parentheses: count from the
// last ')'.
std::optional<int64_t> StartTicks(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    long value = 0;
    if (number == 22) {
      if (!ParseLong(field, &value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> RealUid(const std::string& status) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    long uid = 0;
    std::string first;
    if (ids >> first && ParseLong(first, &uid)) {
      return static_cast<uint32_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ProcessFacts> ReadProcess(const std::string& proc_root, long pid,
                                 long ticks_per_second) {
  const std::string folder = proc_root + "/" + std::to_string(pid);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return Failure{"no process " + std::to_string(pid)};
  }
  ProcessFacts facts;
  facts.pid = pid;
  if (std::optional<std::string> exe = LinkTarget(folder + "/exe")) {
    std::string_view path = *exe;
    if (path.size() > kDeleted.size() &&
        path.substr(path.size() - kDeleted.size()) == kDeleted) {
      path.remove_suffix(kDeleted.size());
      facts.executable_replaced = true;
    }
    facts.executable = std::string(path);
  }
  if (std::optional<std::string> stat = ReadText(folder + "/stat")) {
    const std::optional<int64_t> ticks = StartTicks(*stat);
    const std::optional<int64_t> boot = BootSeconds(proc_root);
    if (ticks && boot && ticks_per_second > 0) {
      facts.start_seconds = *boot + *ticks / ticks_per_second;
    }
  }
  if (std::optional<std::string> status = ReadText(folder + "/status")) {
    facts.uid = RealUid(*status);
  }
  if (std::optional<std::string> environ = ReadText(folder + "/environ")) {
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < environ->size()) {
      size_t end = environ->find('\0', at);
      if (end == std::string::npos) end = environ->size();
      if (end > at) entries.push_back(environ->substr(at, end - at));
      at = end + 1;
    }
    facts.environment = std::move(entries);
  }
  return facts;
}

std::optional<std::string> EnvironmentValue(
    const std::vector<std::string>& environment, std::string_view name) {
  std::optional<std::string> value;
  for (const std::string& entry : environment) {
    // The last of repeated entries, as getenv's callers most often see.
    if (entry.size() > name.size() &&
        entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      value = entry.substr(name.size() + 1);
    } else if (entry == std::string(name) + "=") {
      value = "";
    }
  }
  return value;
}

TimeLocale TimeLocaleOf(const std::vector<std::string>& environment) {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    std::optional<std::string> value = EnvironmentValue(environment, name);
    if (value && !value->empty()) return {*value, name};
  }
  return {};
}

std::vector<long> OtherHelpers(const std::string& proc_root,
                               const std::string& executable, uint32_t uid,
                               long except) {
  std::vector<long> found;
  std::error_code error;
  for (fs::directory_iterator it(proc_root, error), end; !error && it != end;
       it.increment(error)) {
    long pid = 0;
    if (!ParseLong(it->path().filename().string(), &pid) || pid == except) {
      continue;
    }
    const std::string folder = it->path().string();
    std::optional<std::string> exe = LinkTarget(folder + "/exe");
    if (!exe) continue;
    std::string path = *exe;
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(),
                     kDeleted) == 0) {
      path.resize(path.size() - kDeleted.size());
    }
    if (path != executable && fs::path(path).filename() != kHelperName) {
      continue;
    }
    std::optional<std::string> status = ReadText(folder + "/status");
    if (!status || RealUid(*status) != uid) continue;
    found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

long FlockHolder(const std::string& proc_root, uint64_t device,
                 uint64_t inode) {
  std::optional<std::string> locks = ReadText(proc_root + "/locks");
  if (!locks) return 0;
  const unsigned major_wanted = major(static_cast<dev_t>(device));
  const unsigned minor_wanted = minor(static_cast<dev_t>(device));
  std::istringstream lines(*locks);
  for (std::string line; std::getline(lines, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a process blocked
    // on the lock shows as "1: -> FLOCK ...".
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long ino = 0;
    if (sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode,
               access, &pid, &dev_major, &dev_minor, &ino) != 7) {
      continue;
    }
    if (std::string_view(kind) == "FLOCK" &&
        std::string_view(access) == "WRITE" && dev_major == major_wanted &&
        dev_minor == minor_wanted && ino == inode && pid > 0) {
      return pid;
    }
  }
  return 0;
}

bool LingerEnabled(const std::string& root, const std::string& user) {
  std::error_code error;
  return !user.empty() &&
         fs::exists(root + "/var/lib/systemd/linger/" + user, error);
}

UnitState UserUnitState(const std::string& root, const std::string& config_home,
                        const std::string& unit) {
  UnitState state;
  const std::string folders[] = {config_home + "/systemd/user",
                                 root + "/etc/systemd/user"};
  std::error_code error;
  for (const std::string& folder : folders) {
    // A link to /dev/null in either place masks the unit.
    std::optional<std::string> target = LinkTarget(folder + "/" + unit);
    if (target && *target == "/dev/null") state.masked = true;
  }
  for (const std::string& folder : folders) {
    for (fs::directory_iterator it(folder, error), end;
         !error && it != end && state.enabled_by.empty(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() < 6 || name.compare(name.size() - 6, 6, ".wants") != 0) {
        continue;
      }
      const std::string link = it->path().string() + "/" + unit;
      if (fs::exists(fs::symlink_status(link, error))) state.enabled_by = link;
    }
    error.clear();
    if (!state.enabled_by.empty()) break;
  }
  return state;
}

}  // namespace sh::inspect
