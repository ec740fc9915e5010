#include "common.h"

#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli_words.h"
#include "edition/support_folders.h"
#include "platform/log.h"
#include "platform/minutes.h"
#include "schedule/schedule_file.h"
#include "schedule/time_spec.h"

namespace sh::inspect {
namespace {

namespace chrono = std::chrono;

constexpr int64_t kMinute = 60;
// Far enough back that the local clock there shows an earlier minute in any
// zone (offsets stay within +-26 hours).
constexpr int64_t kSearchBackSeconds = 27 * 3600;

const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
const char* const kLongWeekdayNames[7] = {"Sunday",    "Monday",   "Tuesday",
                                          "Wednesday", "Thursday", "Friday",
                                          "Saturday"};
const char* const kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr",
                                     "May", "Jun", "Jul", "Aug", "Sep",
                                     "Oct", "Nov", "Dec"};
const char* const kFieldNames[5] = {"minute", "hour", "day of month", "month",
                                    "day of week"};

chrono::sys_days DaysOf(int year, int month, int day) {
  return chrono::sys_days(chrono::year(year) /
                          chrono::month(static_cast<unsigned>(month)) /
                          chrono::day(static_cast<unsigned>(day)));
}

std::string& UsageCommand() {
  static auto* command = new std::string;
  return *command;
}

}  // namespace

void SetUsageCommand(std::string_view command) {
  UsageCommand() = std::string(command);
}

int UsageError(std::string message) {
  message += HelpHint(UsageCommand());
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  std::cerr << kTool << ": " << message << "\n";
  return kUsageError;
}

Result<LocalMinute> ParseLocalMinute(std::string_view text) {
  const Failure wrong{"expected \"YYYY-MM-DD HH:MM\""};
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
  if (text.size() != kShape.size()) return wrong;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return wrong;
  }
  auto number = [&](size_t at, size_t n) {
    return static_cast<int>(ReadInteger(text.substr(at, n)));
  };
  LocalMinute m{number(0, 4), number(5, 2), number(8, 2), number(11, 2),
                number(14, 2)};
  chrono::year_month_day date{chrono::year(m.year),
                              chrono::month(static_cast<unsigned>(m.month)),
                              chrono::day(static_cast<unsigned>(m.day))};
  if (m.month < 1 || m.month > 12) {
    return Failure{"no such date: " + std::string(text.substr(0, 10)) +
                   " (there is no month " + std::to_string(m.month) + ")"};
  }
  if (!date.ok()) {
    const unsigned days = static_cast<unsigned>(
        chrono::year_month_day_last(chrono::year(m.year),
                                    chrono::month_day_last(chrono::month(
                                        static_cast<unsigned>(m.month))))
            .day());
    return Failure{"no such date: " + std::string(text.substr(0, 10)) + " (" +
                   MonthName(m.month) + " " + std::to_string(m.year) + " has " +
                   std::to_string(days) + " days)"};
  }
  if (m.hour > 23 || m.minute > 59) {
    return Failure{"no such time of day: " + std::string(text.substr(11))};
  }
  return m;
}

Result<LocalMinute> ParseMinuteOption(const std::string& text,
                                      std::string_view option) {
  Result<LocalMinute> minute = ParseLocalMinute(text);
  if (!minute) {
    return Failure{std::string(option) + " " + Quoted(text) + ": " +
                   minute.error()};
  }
  return minute;
}

LocalTime LocalTimeOf(const LocalMinute& minute) {
  LocalTime local;
  local.year = minute.year;
  local.month = minute.month;
  local.day = minute.day;
  local.hour = minute.hour;
  local.minute = minute.minute;
  local.second = 0;
  local.weekday = static_cast<int>(
      chrono::weekday(DaysOf(minute.year, minute.month, minute.day))
          .c_encoding());
  local.utc_offset_seconds = 0;
  return local;
}

LocalMinute MinuteOf(const LocalTime& local) {
  return {local.year, local.month, local.day, local.hour, local.minute};
}

std::string FormatLocalTime(const LocalTime& local) {
  long offset_minutes = local.utc_offset_seconds / 60;
  char sign = offset_minutes < 0 ? '-' : '+';
  offset_minutes = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d %c%02ld%02ld",
                local.year, local.month, local.day, local.hour, local.minute,
                sign, offset_minutes / 60, offset_minutes % 60);
  return text;
}

int64_t FirstInstantAtOrAfter(Env* env, const LocalMinute& minute) {
  const int64_t as_if_utc =
      DaysOf(minute.year, minute.month, minute.day).time_since_epoch().count() *
          86400 +
      minute.hour * 3600 + minute.minute * kMinute;
  // The local clock is monotonic except where it goes back, and there the
  // first instant that reaches `minute` is the earlier occurrence.
  int64_t u = as_if_utc - kSearchBackSeconds;
  const int64_t last = as_if_utc + kSearchBackSeconds;
  for (; u < last; u += kMinute) {
    if (MinuteOf(env->ToLocalTime(u * 1000000)) >= minute) return u;
  }
  return u;
}

int64_t WholeMinuteOf(int64_t micros) {
  return UtcMinuteOf(micros) * kSecondsPerMinute;
}

const char* WeekdayName(int weekday) { return kWeekdayNames[weekday % 7]; }
const char* LongWeekdayName(int weekday) {
  return kLongWeekdayNames[weekday % 7];
}
const char* MonthName(int month) { return kMonthNames[month]; }
const char* FieldName(int position) { return kFieldNames[position]; }

std::string Plural(size_t n, const char* one, const char* many) {
  return n == 1 ? one : many;
}

bool IsPlainNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

std::string Quoted(std::string_view text) { return QuoteForLog(text); }

bool LooksLikeSplitTime(const std::vector<std::string>& operands) {
  if (operands.size() != 5) return false;
  for (const std::string& op : operands) {
    if (op.empty() || op.find(' ') != std::string::npos) return false;
    for (char c : op) {
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string_view("*/,-").find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

std::string QuoteHint(const std::vector<std::string>& operands) {
  std::string spec;
  for (const std::string& op : operands) spec += (spec.empty() ? "" : " ") + op;
  return "; the shell split a time into five operands: quote it, \"" + spec +
         "\"";
}

Result<std::string> SupportFolderOrFailure(Env* env, ServerType type) {
  Result<std::string> folder = CorvadaApplicationSupportFolder(env, type);
  if (!folder) {
    return Failure{
        "no support folder: the home folder cannot be found or "
        "belongs to another user"};
  }
  return folder;
}

Result<std::string> ScheduleFileOrDefault(Env* env, ServerType type,
                                          const std::string& given) {
  if (!given.empty()) return given;
  Result<std::string> folder = SupportFolderOrFailure(env, type);
  if (!folder) return Failure{folder.error()};
  return ScheduleFilePath(*folder);
}

LoadedFile LoadForTool(Env* env, const std::string& path, bool named) {
  LoadedFile file;
  file.path = path;
  file.named = named;
  file.load = LoadSchedule(env, path, {nullptr, true, &file.bytes});
  if (file.load.state == ScheduleLoad::State::kSchedule) {
    file.trusted = MayTrustSchedule(env, path, file.load.info);
  }
  return file;
}

Result<UserAccount> LookUpUser(const std::string& name_or_uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  getpwnam_r(name_or_uid.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr && IsPlainNumber(name_or_uid) &&
      name_or_uid.size() < 10) {
    getpwuid_r(static_cast<uid_t>(std::stoul(name_or_uid)), &entry,
               buffer.data(), buffer.size(), &found);
  }
  if (found == nullptr) return Failure{"no such user"};
  return UserAccount{entry.pw_uid, entry.pw_name, entry.pw_dir};
}

std::unique_ptr<InspectEnv> EnvForUser(const UserAccount& account,
                                       const std::string& bundle) {
  PosixEnv::Options options;
  // That user's helper does not see the caller's XDG_DATA_HOME: its own
  // session's default is the one it most likely has.
  options.home = account.home;
  options.app_support_root = ApplicationSupportPathFor(nullptr, account.home);
  options.bundle_path = bundle;
  auto env = std::make_unique<InspectEnv>(options);
  env->as_uid = account.uid;
  return env;
}

Status InspectEnv::CreateFolders(const std::string& path, uint32_t mode) {
  if (allow_writes) return PosixEnv::CreateFolders(path, mode);
  return {};
}

void InspectEnv::Log(const std::string& message) {
  log_lines.push_back(message);
}

void InspectEnv::Log(LogPriority, const std::string& message) {
  log_lines.push_back(message);
}

}  // namespace sh::inspect
