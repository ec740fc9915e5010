// schedule-inspect explain: what a time specification means to the helper,
// field by field, with a warning for every way the matching rules differ
// from what its writer likely meant.
#ifndef TOOLS_EXPLAIN_H_
#define TOOLS_EXPLAIN_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace sh::inspect {

// An error is a job that can never run or cannot start; a warning is a
// surprise that still runs.
enum class Severity { kWarning, kError };

// One thing `check` or `explain` found. `code` is a stable word,
// `field` what it is about ("file", "host", "oci", "Jobs", "entry",
// "command", "time", "time.minute" .. "time.day_of_week"), `fix` what to
// write instead (empty when there is no clear fix).
struct Finding {
  std::string code;
  Severity severity = Severity::kWarning;
  std::string field;
  std::string message;
  std::string fix;
};

// One field after splitting: its text (absent when the time spec has too few
// parts) and the values it allows that can occur, sorted, without repeats.
struct FieldReport {
  std::optional<std::string> text;
  bool any = false;          // exactly "*": matches every value
  std::vector<int> allowed;  // in bounds, when !any
};

struct SpecReport {
  std::array<FieldReport, 5> fields;
  int part_count = 0;  // parts the text is cut into at spaces
  bool never_due = false;
  std::string when;  // one sentence: when it is due, or why never
  std::vector<std::string> warnings;  // the messages of `findings`
  std::vector<Finding> findings;      // all warnings
};

// Splits, expands and words `time_spec` for a week starting on
// `first_weekday`. Every surprise of the matching rules present in the text
// gives one warning; a spec that means what cron would mean gives none.
SpecReport ExplainSpec(std::string_view time_spec, int first_weekday);

// The lines `explain` prints.
std::vector<std::string> ExplainLines(std::string_view time_spec,
                                      int first_weekday);

struct ExplainOptions {
  std::vector<std::string> spec_words;  // one SPEC, when used right
};

// Prints ExplainLines; always 0.
int RunExplain(const ExplainOptions& options, Context& context);

Command ExplainCommand();

}  // namespace sh::inspect

#endif  // TOOLS_EXPLAIN_H_
