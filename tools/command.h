// One schedule-inspect command as a row of the tool's table: its name and
// help, how it declares its options on a CLI11 subcommand, and how it runs
// once they are parsed. schedule_inspect_main.cc wires the rows into one
// command line; a new command is one file that makes a row, and that row in
// the table.
#ifndef TOOLS_COMMAND_H_
#define TOOLS_COMMAND_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "edition/edition.h"
#include "job_records.h"
#include "platform/result.h"
#include "running_helper.h"

namespace sh::inspect {

// Options more than one command declares, parsed into one place.
struct SharedOptions {
  std::string helper_path;    // --helper
  std::string schedule_file;  // FILE or --file; empty: the helper's own
  std::string user;           // --user: as that user's helper; empty: mine
};

// What a command needs loaded before it runs, as the row declares it: any
// of these, joined with |.
enum class Needs : uint8_t {
  kNothing = 0,
  kSupportFolder = 1,  // Context::support_folder
  kSchedule = 2,       // Context::schedule
  kRunningHelper = 4,  // Context::running (and the support folder)
  kJobRecords = 8,     // Context::records (and the running helper)
};
constexpr Needs operator|(Needs a, Needs b) {
  return static_cast<Needs>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
// Whether `needs` holds `one`.
constexpr bool Wants(Needs needs, Needs one) {
  return (static_cast<uint8_t>(needs) & static_cast<uint8_t>(one)) != 0;
}

// What a command runs with, made once the command line is parsed.
struct Context {
  InspectEnv* env = nullptr;  // not owned; with --user, as that user
  ServerType type = 0;
  int64_t now = 0;  // the whole UTC minute the tool started in
  // The helper executable whose bundle names the host: --helper, else the
  // one found; a refusal says that none was found.
  Result<std::string> helper = Failure{"no helper"};
  bool helper_in_bundle = false;    // only then is the host checked
  std::optional<UserAccount> user;  // --user
  // Where processes and the system's files are read.
  SystemView system;
  // With Needs::kSupportFolder: the support folder as the helper finds it,
  // or why there is none.
  Result<std::string> support_folder = Failure{"not loaded"};
  // With Needs::kSchedule: the schedule file given, or the helper's, as
  // loaded; or why there is none to load (no support folder).
  Result<LoadedFile> schedule = Failure{"not loaded"};
  // With Needs::kRunningHelper: the helper holding the support folder's
  // lock (held is false without a support folder).
  RunningHelper running;
  // With Needs::kJobRecords: each job's last start and end as the state
  // file beside the lock holds them (nullopt: no file yet), a start still
  // running only when its writer holds the lock; or why they cannot be
  // used ("cannot use \"PATH\": ..."; the support folder's failure without
  // one).
  Result<std::optional<JobRecordSet>> records = Failure{"not loaded"};
  // The command line the table made, every command and its options (for
  // the `commands` listing).
  const CLI::App* command_line = nullptr;
};

// Loads what `needs` asks into `context`, for --user's helper when
// `shared.user` names one (`user_env` then holds its Env, and
// context->env points at it). Returns 0, or the status of the usage error
// it printed.
int LoadNeeds(Needs needs, const SharedOptions& shared, Context* context,
              std::unique_ptr<InspectEnv>* user_env);

struct Command {
  const char* name;
  const char* help;
  // Declares the command's options and operands on `sub`. What they parse
  // into is kept by the row, and `shared` by the caller, until `run`.
  std::function<void(CLI::App* sub, SharedOptions* shared)> add_options;
  // Runs the command with what was parsed; returns the exit status.
  std::function<int(Context& context)> run;
  // For a command that takes one time as its only operand: the words given
  // for it. The caller insists on exactly one, and when the shell split a
  // time into five words says to quote it. Null for other commands.
  std::function<const std::vector<std::string>&()> spec_words;
  Needs needs = Needs::kNothing;
};

// A row whose parsed values are an `Options` the row owns: `add_options`
// binds them, `run` reads them. `spec_words`, when given, names the member
// that collects the words of a command's one time operand.
template <typename Options>
Command MakeCommand(const char* name, const char* help,
                    void (*add_options)(CLI::App*, Options*, SharedOptions*),
                    int (*run)(const Options&, Context&),
                    std::vector<std::string> Options::*spec_words = nullptr,
                    Needs needs = Needs::kNothing) {
  auto options = std::make_shared<Options>();
  Command command{
      name,
      help,
      [options, add_options](CLI::App* sub, SharedOptions* shared) {
        add_options(sub, options.get(), shared);
      },
      [options, run](Context& context) { return run(*options, context); },
      nullptr,
      needs};
  if (spec_words != nullptr) {
    command.spec_words = [options,
                          spec_words]() -> const std::vector<std::string>& {
      return (*options).*spec_words;
    };
  }
  return command;
}

// The tool's commands in the order they are documented: every row the
// command line offers (command_table.cc).
std::vector<Command> CommandTable();

// A subcommand of `app` for each of `commands`, its options declared; in
// the same order.
std::vector<CLI::App*> AddCommands(CLI::App* app,
                                   const std::vector<Command>& commands,
                                   SharedOptions* shared);

}  // namespace sh::inspect

#endif  // TOOLS_COMMAND_H_
