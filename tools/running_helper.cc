#include "running_helper.h"

#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common.h"
#include "platform/local_time.h"

namespace sh::inspect {
namespace {

namespace fs = std::filesystem;

void SetTz(const std::optional<std::string>& tz) {
  if (tz) {
    setenv("TZ", tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::optional<std::string> OwnVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> RunningHelper::Tz() const {
  if (!EnvironmentKnown()) return std::nullopt;
  return EnvironmentValue(*process->environment, "TZ");
}

TimeLocale RunningHelper::Locale() const {
  if (!EnvironmentKnown()) return {};
  return TimeLocaleOf(*process->environment);
}

RunningHelper FindRunningHelper(const SystemView& system,
                                const std::string& support_folder) {
  RunningHelper helper;
  // Found by the helper's own rule, so that the answer is the same whatever
  // the caller's environment.
  helper.lock_path = InstanceLockPath(support_folder);
  helper.lock = ReadInstanceLock(helper.lock_path, &helper.held);
  if (!helper.held) return helper;
  // The holder of the lock on the folder names itself in the record, and
  // the kernel's table of locks names it whatever became of the record.
  struct stat folder;
  if (stat(support_folder.c_str(), &folder) == 0) {
    helper.pid =
        FlockHolder(system.proc_root, static_cast<uint64_t>(folder.st_dev),
                    static_cast<uint64_t>(folder.st_ino));
  }
  if (helper.pid == 0 && helper.lock && helper.lock->pid > 0) {
    helper.pid = helper.lock->pid;
  }
  if (helper.pid > 0) {
    const long ticks = system.ticks_per_second > 0 ? system.ticks_per_second
                                                   : sysconf(_SC_CLK_TCK);
    if (Result<ProcessFacts> facts =
            ReadProcess(system.proc_root, helper.pid, ticks)) {
      helper.process = std::move(*facts);
    }
  }
  return helper;
}

std::string SystemZoneName(const std::string& system_root) {
  std::error_code error;
  const std::string target =
      fs::read_symlink(system_root + "/etc/localtime", error).string();
  constexpr std::string_view kZoneinfo = "zoneinfo/";
  const size_t at = target.rfind(kZoneinfo);
  if (!error && at != std::string::npos) {
    return target.substr(at + kZoneinfo.size());
  }
  std::ifstream file(system_root + "/etc/timezone");
  std::string name;
  std::getline(file, name);
  return name;
}

bool LocaleInstalled(const std::string& name) {
  locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}

std::string ZoneWords(const std::optional<std::string>& tz,
                      const std::string& system_root) {
  if (tz) return "TZ=" + Quoted(*tz);
  const std::string name = SystemZoneName(system_root);
  return "the system's" + (name.empty() ? "" : ", " + name) +
         " (/etc/localtime)";
}

HelperClock::HelperClock(const RunningHelper& helper, const SystemView& system,
                         InspectEnv* env)
    : env_(env), saved_tz_(OwnVariable("TZ")), saved_week_(env->first_weekday) {
  if (helper.held && helper.EnvironmentKnown()) {
    helper_zone_ = true;
    tz_ = helper.Tz();
    locale_ = helper.Locale().value;
    // Without TZ the helper reads the system's zone file; a test's system
    // tree has its own.
    SetTz(tz_ || system.system_root.empty()
              ? tz_
              : std::optional<std::string>(":" + system.system_root +
                                           "/etc/localtime"));
    // No locale set is C, whose week starts on Sunday.
    first_weekday_ = locale_.empty() ? 0 : FirstWeekdayOfLocale(locale_);
    env_->first_weekday = first_weekday_;
    zone_ = ZoneWords(tz_, system.system_root);
    return;
  }
  tz_ = saved_tz_;
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    std::optional<std::string> value = OwnVariable(name);
    if (value && !value->empty()) {
      locale_ = *value;
      break;
    }
  }
  zone_ = ZoneWords(tz_, "");
}

HelperClock::~HelperClock() {
  if (!helper_zone_) return;
  SetTz(saved_tz_);
  env_->first_weekday = saved_week_;
}

std::string HelperClock::Line(const RunningHelper& helper) const {
  const std::string week =
      ", week from " +
      (locale_.empty() ? std::string("C (no locale set)") : Quoted(locale_));
  if (helper_zone_) {
    return "times in the helper's zone: " + zone_ + week + " (pid " +
           std::to_string(helper.process->pid) + ")";
  }
  // This tool's week is its own Env's, which the caller may have set.
  return "times in this tool's zone: " + zone_ +
         (helper.held ? " (the helper's environment cannot be read)"
                      : " (no helper runs)");
}

}  // namespace sh::inspect
