#include "edition/support_folders.h"

#include <utility>

#include "platform/env.h"
#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/path.h"

namespace sh {

std::string CORVADA_Company_Name = "Quillbrook Labs";

namespace {
constexpr char kCorvadaFolderName[] = "Corvada CC";

// Application Support, or why there is none or why the folder `below`
// names in it may not be used by this user (said in one line): a folder of
// another user's on its way, as for a helper run as root with a user's HOME or
// XDG_DATA_HOME. Whatever were made or kept there (folders, the lock and
// state files) would belong to this user, and that user's own helper could
// not use it.
Result<std::string> UsableApplicationSupport(Env* env,
                                             const std::string& below) {
  Result<std::string> support = env->ApplicationSupportFolder();
  if (!support) return support;
  const std::string folder = AppendPathComponent(*support, below);
  Status usable = env->MayUseFolder(folder);
  if (!usable) {
    env->Log("error when creating path " + QuoteForLog(*support) + ": " +
             usable.error());
    return std::move(usable).failure();
  }
  return support;
}

// The company folder below `support`, made as CompanyApplicationSupportFolder
// says.
Result<std::string> MakeCompanyFolder(Env* env, const std::string& support) {
  // Only the user should see into a new Application Support folder; its
  // failures are not logged, like a failed lookup. A folder already there
  // is what creating it would accept, found with one call instead of one or
  // two for each folder of the path.
  if (!env->Stat(support).is_folder) {
    Status made = env->CreateFolders(support, kPrivateFolderMode);
    if (!made) return std::move(made).failure();
  }
  std::string company = AppendPathComponent(support, CORVADA_Company_Name);
  // Only existence counts: a plain file here is returned as it is.
  if (env->FileExists(company)) return company;
  if (Status made = env->CreateFolders(company, kPrivateFolderMode); !made) {
    env->Log("error when creating path " + QuoteForLog(company) + ": " +
             made.error());
    return std::move(made).failure();
  }
  return company;
}

}  // namespace

Result<std::string> CompanyApplicationSupportFolder(Env* env) {
  Result<std::string> support =
      UsableApplicationSupport(env, CORVADA_Company_Name);
  if (!support) return support;
  return MakeCompanyFolder(env, *support);
}

Result<std::string> CorvadaApplicationSupportFolder(Env* env, ServerType type) {
  const char* edition_folder = AppFolderNameByServerType(type);
  if (edition_folder == nullptr) {
    return Failure{"no folder for server type " + std::to_string(type)};
  }
  const std::string below = AppendPathComponent(
      AppendPathComponent(CORVADA_Company_Name, kCorvadaFolderName),
      edition_folder);
  // Without it the folders below would be relative to the working folder;
  // there is no support folder then.
  Result<std::string> support = UsableApplicationSupport(env, below);
  if (!support) return support;
  // Every pass asks: a product folder already there stands for the folders
  // above it, found with one call.
  std::string product_below_support = AppendPathComponent(*support, below);
  if (env->Stat(product_below_support).is_folder) return product_below_support;
  Result<std::string> company = MakeCompanyFolder(env, *support);
  if (!company) return company;
  std::string product = AppendPathComponent(
      AppendPathComponent(*company, kCorvadaFolderName), edition_folder);
  if (!env->FileExists(product)) {
    (void)env->CreateFolders(product, kPrivateFolderMode);
  }
  return product;
}

}  // namespace sh
