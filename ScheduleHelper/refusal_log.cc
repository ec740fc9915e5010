#include "refusal_log.h"

#include "platform/env.h"
#include "platform/log.h"

namespace sh {

RefusalLog::~RefusalLog() { Finish(); }

void RefusalLog::Refuse(std::string_view key, const std::string& reason) {
  Count& count = counts_[reason];
  if (++count.total <= kLinesPerReason) {
    env_->Log("error in job " + QuoteForLog(key) + ": " + reason);
    return;
  }
  ++count.unsaid;
  unsaid_ = true;
}

void RefusalLog::Finish() {
  if (!unsaid_) return;
  unsaid_ = false;
  for (auto& [reason, count] : counts_) {
    if (count.unsaid == 0) continue;
    env_->Log("error in " + std::to_string(count.unsaid) +
              (count.unsaid == 1 ? " more job: " : " more jobs: ") + reason);
    count.unsaid = 0;
  }
}

}  // namespace sh
