// What the schedule-inspect commands share: local minutes as the user writes
// them, the words used in output, how a usage error is said, and the
// look-only Env every command runs with.
#ifndef TOOLS_COMMON_H_
#define TOOLS_COMMON_H_

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/edition.h"
#include "platform/env.h"
#include "platform/posix_env.h"
#include "platform/result.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {

// The tool's name, the first word of every error line.
inline constexpr char kTool[] = "schedule-inspect";

// The exit status of a command line the tool cannot act on.
inline constexpr int kUsageError = 2;

// Writes "schedule-inspect: MESSAGE; see ..." as one line on standard error
// (line ends inside become spaces), the hint naming the --help of the
// command set by SetUsageCommand, and returns kUsageError.
int UsageError(std::string message);

// The command whose --help a usage error points at ("" for the tool's).
void SetUsageCommand(std::string_view command);

// --- local minutes -----------------------------------------------------------

// A local wall-clock minute, written "YYYY-MM-DD HH:MM".
struct LocalMinute {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
  auto operator<=>(const LocalMinute&) const = default;
};

// Parses exactly "YYYY-MM-DD HH:MM" (a real calendar date, 00:00..23:59).
Result<LocalMinute> ParseLocalMinute(std::string_view text);

// ParseLocalMinute for the value of `option`; a refusal is worded as the
// usage error the tool prints ("--at \"x\": expected ...").
Result<LocalMinute> ParseMinuteOption(const std::string& text,
                                      std::string_view option);

// The LocalTime of that minute as a clock would show it: weekday from the
// date, second 0, offset 0 (unknown).
LocalTime LocalTimeOf(const LocalMinute& minute);

// The date and minute `local` shows.
LocalMinute MinuteOf(const LocalTime& local);

// "YYYY-MM-DD HH:MM +hhmm": local time and its offset east of UTC.
std::string FormatLocalTime(const LocalTime& local);

// The first whole UTC minute (seconds since the epoch) at which the local
// clock of `env` shows `minute` or later: the first of two occurrences when
// the clocks go back, the first minute after the gap when `minute` is
// skipped.
int64_t FirstInstantAtOrAfter(Env* env, const LocalMinute& minute);

// The UTC minute that holds `micros`.
int64_t WholeMinuteOf(int64_t micros);

// --- words -------------------------------------------------------------------

// English names.
const char* WeekdayName(int weekday);      // 0 = Sunday; "Sun".."Sat"
const char* LongWeekdayName(int weekday);  // "Sunday".."Saturday"
const char* MonthName(int month);          // 1..12; "Jan".."Dec"
const char* FieldName(int position);       // "minute" .. "day of week"

// `one` when `n` is 1, else `many`.
std::string Plural(size_t n, const char* one, const char* many);

// Whether `text` is one or more ASCII digits and nothing else.
bool IsPlainNumber(std::string_view text);

// A value for display, quoted and escaped as the log writes it
// (QuoteForLog), so tabs, line ends and bidirectional controls show.
std::string Quoted(std::string_view text);

// Whether five operands look like the fields of one time: the shell split
// an unquoted time.
bool LooksLikeSplitTime(const std::vector<std::string>& operands);

// "; the shell split a time into five operands: quote it, \"...\"".
std::string QuoteHint(const std::vector<std::string>& operands);

// --- the schedule file -------------------------------------------------------

// The edition's support folder, as the helper finds it. Refused when the
// home folder cannot be found or belongs to another user.
Result<std::string> SupportFolderOrFailure(Env* env, ServerType type);

// `given` when not empty, else the schedule the helper would read. Refused
// when there is no support folder to find it in.
Result<std::string> ScheduleFileOrDefault(Env* env, ServerType type,
                                          const std::string& given);

// A schedule file as the commands see it: loaded by the helper's loader,
// with the file read even when the helper would not trust it (`trusted`
// then says why not), and its bytes kept for hints. Only the helper's own file
// may be missing (nothing is scheduled); a file the user `named` must be
// there.
struct LoadedFile {
  std::string path;
  ScheduleLoad load;
  ScheduleStatus trusted;
  std::string bytes;
  bool named = false;

  // A named file that is not there.
  bool NamedButMissing() const {
    return named && load.state == ScheduleLoad::State::kMissing;
  }
};
LoadedFile LoadForTool(Env* env, const std::string& path, bool named = false);

// --- the tool's Env ----------------------------------------------------------

// The real environment, but looking only: support folders are found and not
// created, and log lines are kept for the caller instead of reaching the
// system log.
class InspectEnv : public PosixEnv {
 public:
  explicit InspectEnv(Options options) : PosixEnv(std::move(options)) {}
  Status CreateFolders(const std::string& path, uint32_t mode) override;
  void Log(const std::string& message) override;
  uint32_t EffectiveUid() override {
    return as_uid ? *as_uid : PosixEnv::EffectiveUid();
  }
  int FirstWeekday() override {
    return first_weekday ? *first_weekday : PosixEnv::FirstWeekday();
  }
  void Log(LogPriority priority, const std::string& message) override;

  std::vector<std::string> log_lines;
  // When set, CreateFolders really creates (write-cmd needs it).
  bool allow_writes = false;
  // When set, the user the helper is judged for (--user).
  std::optional<uint32_t> as_uid;
  // When set, the first day of the week of the helper judged for (its
  // locale's, not this tool's).
  std::optional<int> first_weekday;
};

// A user whose helper --user judges for.
struct UserAccount {
  uint32_t uid = 0;
  std::string name;
  std::string home;
};

// The account named `name_or_uid` (a name, else a number) in the password
// database.
Result<UserAccount> LookUpUser(const std::string& name_or_uid);

// An Env that finds the support folder and judges ownership as `account`'s
// helper would (its home, its uid), with the host of `bundle`.
std::unique_ptr<InspectEnv> EnvForUser(const UserAccount& account,
                                       const std::string& bundle);

}  // namespace sh::inspect

#endif  // TOOLS_COMMON_H_
