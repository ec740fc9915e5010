#include "write_cmd.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <system_error>

#include "command_file.h"

namespace sh::inspect {
namespace {

void AddWriteCmdOptions(CLI::App* sub, WriteCmdOptions* options,
                        SharedOptions*) {
  sub->add_option("TEXT", options->text, "The command text");
}

}  // namespace

int RunWriteCmd(const WriteCmdOptions& options, Context& context) {
  std::string text;
  if (options.text) {
    text = *options.text;
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin),
                std::istreambuf_iterator<char>());
  }
  InspectEnv* env = context.env;
  env->allow_writes = true;
  std::string written;
  if (!WriteCommandFile(env, context.type, text, &written)) {
    for (const std::string& line : env->log_lines) {
      std::cerr << kTool << ": " << line << "\n";
    }
    if (env->log_lines.empty()) {
      std::cerr << kTool << ": the command file could not be written\n";
    }
    return 1;
  }
  // A container's folder is named through "~/../../..": print where it
  // really is.
  std::error_code ignored;
  const std::filesystem::path resolved =
      std::filesystem::canonical(written, ignored);
  std::cout << (resolved.empty() ? written : resolved.string()) << "\n";
  return 0;
}

Command WriteCmdCommand() {
  return MakeCommand<WriteCmdOptions>(
      "write-cmd",
      "Write TEXT (or standard input) into the next free N.cmd file of the "
      "host's job folder, ~/Library/Group Containers/"
      "Q5ZK8WT3NX.<app id>.scheduleGroup/job (for a sandbox container's "
      "home, ~/Library/Containers/<id>/Data, the same folder of the Library "
      "that holds it), and print its resolved path",
      AddWriteCmdOptions, RunWriteCmd);
}

}  // namespace sh::inspect
