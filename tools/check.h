// schedule-inspect check: reads a schedule file the way the helper does and
// reports every job with its next due minute and every finding, each an
// error (the job can never run or cannot start) or a warning (a surprise
// that still runs), with what to write instead where that is clear.
#ifndef TOOLS_CHECK_H_
#define TOOLS_CHECK_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "common.h"
#include "edition/edition.h"
#include "explain.h"
#include "platform/env.h"

namespace sh::inspect {

// The version of the document CheckJson writes.
constexpr int kCheckSchemaVersion = 1;

struct JobReport {
  std::string key;
  std::optional<std::string> time;
  std::optional<std::vector<std::string>> command;
  std::optional<LocalTime> next_due;
  // The job keys beyond time and command that the entry holds with a value
  // the helper would use, by name, in the table's order.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> values;
  std::vector<Finding> findings;
};

struct HostReport {
  bool checked = false;  // only when a helper in its bundle is known
  std::string path;      // the host executable; empty when none derives
  bool usable = false;
};

struct CheckReport {
  std::string file;
  LocalTime checked_from;
  bool missing = false;   // no such file: nothing is scheduled
  bool readable = false;  // could be read as a schedule at all
  std::string error;      // why not, when !readable and !missing
  std::optional<ScheduleCode> error_code;  // its code
  HostReport host;
  std::string environment_source;  // "inherited", "oci" or "unusable"
  std::optional<size_t> environment_variables;  // with "oci"
  std::vector<Finding> findings;                // about the file as a whole
  std::vector<JobReport> jobs;                  // in the helper's order

  size_t Count(Severity severity) const;
  size_t ProblemCount() const;
};

// Checks `file` from `now_seconds` (a whole UTC minute) on. The host
// executable derived from `env`'s bundle path is checked only when
// `check_host`.
CheckReport CheckSchedule(Env* env, const LoadedFile& file, ServerType type,
                          int64_t now_seconds, bool check_host);
// The same for the file at `file`, loaded here.
CheckReport CheckSchedule(Env* env, const std::string& file, ServerType type,
                          int64_t now_seconds, bool check_host);

std::string CheckText(const CheckReport& report);

// Why `file` gives the helper no schedule, in one line with the path (and
// for a file that is no property list, the line and column where reading
// stopped): a named file that is not there, one it cannot read, refuses or
// cannot take as a schedule.
std::string FileFailure(const LoadedFile& file);

// The document described in schedule-inspect(1) under JSON.
nlohmann::ordered_json CheckJson(const CheckReport& report);

// "2026-12-16T10:30:00+01:00".
std::string IsoTime(const LocalTime& local);

struct CheckOptions {
  bool json = false;
  std::string from;  // empty: now
};

// Prints the report; 0 when there is no problem (or no file), 1 when there
// are problems, 2 when the file cannot be read.
int RunCheck(const CheckOptions& options, Context& context);

Command CheckCommand();

}  // namespace sh::inspect

#endif  // TOOLS_CHECK_H_
