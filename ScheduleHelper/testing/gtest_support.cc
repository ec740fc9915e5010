#include "testing/gtest_support.h"

#include <gtest/gtest.h>

#include "testing/failure.h"

namespace sh {
namespace {

[[noreturn]] void ThrowKitError(const std::string& what) {
  throw KitError("test kit: " + what);
}

}  // namespace

void FailTestsOnKitFailure() { SetKitFailureHandler(ThrowKitError); }

}  // namespace sh

// The main of every GoogleTest binary that links sh_testing_gtest.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  sh::FailTestsOnKitFailure();
  return RUN_ALL_TESTS();
}
