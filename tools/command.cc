#include "command.h"

#include "edition/support_folders.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {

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
  if (Wants(needs, Needs::kSupportFolder) ||
      Wants(needs, Needs::kRunningHelper) ||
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
  if (Wants(needs, Needs::kRunningHelper) && context->support_folder) {
    context->running =
        FindRunningHelper(context->system, *context->support_folder);
  }
  return 0;
}

}  // namespace sh::inspect
