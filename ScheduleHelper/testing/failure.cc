#include "testing/failure.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

namespace sh {
namespace {

std::atomic<KitFailureHandler> handler{nullptr};

}  // namespace

void KitFailure(const std::string& what) {
  if (KitFailureHandler installed = handler.load()) installed(what);
  fprintf(stderr, "test kit: %s\n", what.c_str());
  abort();
}

void SetKitFailureHandler(KitFailureHandler replacement) {
  handler.store(replacement);
}

}  // namespace sh
