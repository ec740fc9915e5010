#include "edition/support_folders.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/error_text.h"
#include "platform/log.h"
#include "platform/path.h"

namespace sh {

std::string CORVADA_Company_Name = "Quillbrook Labs";

namespace {
constexpr char kCorvadaFolderName[] = "Corvada CC";

// True when `path` is `folder` or lies below it, by their components.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  const std::vector<std::string> outer = PathComponents(folder);
  const std::vector<std::string> inner = PathComponents(path);
  return !outer.empty() && inner.size() >= outer.size() &&
         std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

bool MayCreateBelowHome(Env* env, const std::string& home, std::string* error) {
  const FileInfo info = env->Stat(home);
  const uint32_t user = env->EffectiveUid();
  if (!info.exists || info.uid == user) return true;
  SetError(error, "the home folder " + QuoteForLog(home) + " belongs to user " +
                      std::to_string(info.uid) + ", not to user " +
                      std::to_string(user) + " that runs this program");
  return false;
}

namespace {

// Application Support, or "" when there is none or it lies in another
// user's home (said in one line).
std::string UsableApplicationSupport(Env* env) {
  Result<std::string> support = env->ApplicationSupportFolder();
  if (!support) return "";
  // Another user's home: whatever is made or kept there (folders, the lock
  // file) would belong to this user, and that user's schedule is refused
  // anyway.
  Result<std::string> home = env->HomeFolder();
  std::string refusal;
  if (home && IsAtOrBelow(*support, *home) &&
      !MayCreateBelowHome(env, *home, &refusal)) {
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
  if (!env->CreateFolders(company, kDefaultFolderMode, &error)) {
    env->Log("error when creating path " + QuoteForLog(company) + ": " + error);
    return "";
  }
  return company;
}

}  // namespace

std::string CompanyApplicationSupportFolder(Env* env) {
  const std::string support = UsableApplicationSupport(env);
  if (support.empty()) return "";
  return MakeCompanyFolder(env, support);
}

std::string CorvadaApplicationSupportFolder(Env* env, ServerType type) {
  const char* edition_folder = AppFolderNameByServerType(type);
  const std::string support = UsableApplicationSupport(env);
  // An empty company path would make the folders below relative to the
  // working folder; there is no support folder then.
  if (support.empty() || edition_folder == nullptr) return "";
  // Every pass asks: a product folder already there stands for the folders
  // above it, found with one call.
  const std::string product_below_support = AppendPathComponent(
      AppendPathComponent(AppendPathComponent(support, CORVADA_Company_Name),
                          kCorvadaFolderName),
      edition_folder);
  if (env->Stat(product_below_support).is_folder) return product_below_support;
  std::string company = MakeCompanyFolder(env, support);
  if (company.empty()) return "";
  std::string product = AppendPathComponent(
      AppendPathComponent(company, kCorvadaFolderName), edition_folder);
  if (!env->FileExists(product)) {
    env->CreateFolders(product, kDefaultFolderMode, nullptr);
  }
  return product;
}

}  // namespace sh
