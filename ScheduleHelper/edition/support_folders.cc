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

// Application Support, or "" when there is none or when the folder `below`
// names in it may not be used by this user (said in one line): a folder of
// another user's on its way, as for a helper run as root with a user's HOME or
// XDG_DATA_HOME. Whatever were made or kept there (folders, the lock and
// state files) would belong to this user, and that user's own helper could
// not use it.
std::string UsableApplicationSupport(Env* env, const std::string& below) {
  Result<std::string> support = env->ApplicationSupportFolder();
  if (!support) return "";
  std::string refusal;
  const std::string folder = AppendPathComponent(*support, below);
  if (!env->MayUseFolder(folder, &refusal)) {
    env->Log("error when creating path " + QuoteForLog(*support) + ": " +
             refusal);
    return "";
  }
  return std::move(*support);
}

// The company folder below `support`, made as CompanyApplicationSupportFolder
// says.
std::string MakeCompanyFolder(Env* env, const std::string& support) {
  // Only the user should see into a new Application Support folder; its
  // failures are silent, like a failed lookup. A folder already there is
  // what creating it would accept, found with one call instead of one or two
  // for each folder of the path.
  if (!env->Stat(support).is_folder &&
      !env->CreateFolders(support, kPrivateFolderMode, nullptr)) {
    return "";
  }
  std::string company = AppendPathComponent(support, CORVADA_Company_Name);
  // Only existence counts: a plain file here is returned as it is.
  if (env->FileExists(company)) return company;
  std::string error;
  if (!env->CreateFolders(company, kPrivateFolderMode, &error)) {
    env->Log("error when creating path " + QuoteForLog(company) + ": " + error);
    return "";
  }
  return company;
}

}  // namespace

std::string CompanyApplicationSupportFolder(Env* env) {
  const std::string support =
      UsableApplicationSupport(env, CORVADA_Company_Name);
  if (support.empty()) return "";
  return MakeCompanyFolder(env, support);
}

std::string CorvadaApplicationSupportFolder(Env* env, ServerType type) {
  const char* edition_folder = AppFolderNameByServerType(type);
  if (edition_folder == nullptr) return "";
  const std::string below = AppendPathComponent(
      AppendPathComponent(CORVADA_Company_Name, kCorvadaFolderName),
      edition_folder);
  const std::string support = UsableApplicationSupport(env, below);
  // An empty company path would make the folders below relative to the
  // working folder; there is no support folder then.
  if (support.empty()) return "";
  // Every pass asks: a product folder already there stands for the folders
  // above it, found with one call.
  const std::string product_below_support = AppendPathComponent(support, below);
  if (env->Stat(product_below_support).is_folder) return product_below_support;
  std::string company = MakeCompanyFolder(env, support);
  if (company.empty()) return "";
  std::string product = AppendPathComponent(
      AppendPathComponent(company, kCorvadaFolderName), edition_folder);
  if (!env->FileExists(product)) {
    env->CreateFolders(product, kPrivateFolderMode, nullptr);
  }
  return product;
}

}  // namespace sh
