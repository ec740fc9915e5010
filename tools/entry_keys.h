// The keys a schedule file's dictionaries hold, as written. The helper's
// readers keep only the keys it uses; `check` also judges the ones it
// ignores (a misspelt `tme`, a miscased `Command`), each entry by its own
// keys.
#ifndef TOOLS_ENTRY_KEYS_H_
#define TOOLS_ENTRY_KEYS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explain.h"
#include "schedule/schedule.h"

namespace sh::inspect {

struct EntryKeys {
  std::vector<std::string> root;  // the root dictionary's keys
  // Each job entry's keys by its job key; of a job key met again, the last
  // entry's, as the helper reads it. An entry that is no dictionary has none.
  std::map<std::string, std::vector<std::string>, std::less<>> jobs;
};

// The keys of `bytes`, an XML or binary property list the helper read as a
// schedule; nullopt when they cannot be walked (an encoding expat does not
// know), which only loses the hints.
std::optional<EntryKeys> ReadEntryKeys(std::string_view bytes);

// Up to three of `candidates` that `word` most likely meant: those that
// differ from it only in case, else those within a small edit distance
// (a third of the word's length, at least 1), else those that hold it as a
// part (case ignored, 3 characters or more). Nearest first, then in the
// order given.
std::vector<std::string> NearestWords(
    std::string_view word, const std::vector<std::string>& candidates);

// "; did you mean \"a\" or \"b\"?", quoted as in the log; "" for none.
std::string DidYouMean(const std::vector<std::string>& words);

// Findings about the keys one dictionary holds (`names`, as written) that
// the helper does not read in `scope`: a known key but for case, where
// that key is missing (key-case), or an unknown one with the nearest known
// ones (unknown-key). `present` says whether the dictionary holds a known
// key; `field` is the findings' field.
void JudgeKeys(const std::vector<std::string>& names, KeyScope scope,
               const std::function<bool(ScheduleKey)>& present,
               const std::string& field, std::vector<Finding>* findings);

}  // namespace sh::inspect

#endif  // TOOLS_ENTRY_KEYS_H_
