#include "command.h"

#include "edition/support_folders.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

// The records beside the lock, trusting a start still running only while
// the helper that wrote them holds the lock.
Result<std::optional<JobRecordSet>> LoadJobRecords(const Context& context) {
  if (!context.support_folder) return Failure{context.support_folder.error()};
  const RunningHelper& running = context.running;
  const long holder =
      running.held && running.lock ? running.lock->pid : long{-1};
  const std::string path = JobRecordsPath(*context.support_folder);
  Result<std::optional<JobRecordSet>> records = ReadJobRecords(
      context.env, path,
      [&](long writer) { return writer > 0 && writer == holder; });
  if (!records) {
    return Failure{"cannot use " + Quoted(path) + ": " + records.error()};
  }
  return records;
}

}  // namespace

int LoadNeeds(Needs needs, const SharedOptions& shared, Context* context,
              std::unique_ptr<InspectEnv>* user_env) {
  if (!shared.user.empty()) {
    Result<UserAccount> account = LookUpUser(shared.user);
    if (!account) {
      return UsageError("--user " + Quoted(shared.user) + ": " +
                        account.error());
    }
    // That user's helper finds its own folder and trusts by its own uid.
    *user_env = EnvForUser(*account, context->env->BundlePath());
    context->env = user_env->get();
    context->user = std::move(*account);
  }
  Env* env = context->env;
  const bool named = !shared.schedule_file.empty();
  const bool records = Wants(needs, Needs::kJobRecords);
  const bool running = records || Wants(needs, Needs::kRunningHelper);
  if (Wants(needs, Needs::kSupportFolder) || running ||
      (Wants(needs, Needs::kSchedule) && !named)) {
    context->support_folder = SupportFolderOrFailure(env, context->type);
  }
  if (Wants(needs, Needs::kSchedule)) {
    if (named) {
      context->schedule = LoadForTool(env, shared.schedule_file, true);
    } else if (context->support_folder) {
      context->schedule =
          LoadForTool(env, ScheduleFilePath(*context->support_folder));
    } else {
      context->schedule = Failure{context->support_folder.error()};
    }
  }
  if (running && context->support_folder) {
    context->running =
        FindRunningHelper(context->system, *context->support_folder);
  }
  if (records) context->records = LoadJobRecords(*context);
  return 0;
}

std::vector<CLI::App*> AddCommands(CLI::App* app,
                                   const std::vector<Command>& commands,
                                   SharedOptions* shared) {
  std::vector<CLI::App*> subs;
  for (const Command& command : commands) {
    CLI::App* sub = app->add_subcommand(command.name, command.help);
    command.add_options(sub, shared);
    subs.push_back(sub);
  }
  return subs;
}

}  // namespace sh::inspect
