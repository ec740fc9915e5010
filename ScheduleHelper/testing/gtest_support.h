// The test kit inside GoogleTest: a kit failure (KitFailure) fails the
// running test, with its message, and the other tests still run.
#ifndef SCHEDULEHELPER_TESTING_GTEST_SUPPORT_H_
#define SCHEDULEHELPER_TESTING_GTEST_SUPPORT_H_

#include <stdexcept>
#include <string>

namespace sh {

// Thrown by the handler below; GoogleTest reports an exception escaping a
// test, fixture or SetUp as that test's failure.
class KitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes every later KitFailure throw KitError. The kit's gtest main calls
// it before running any test. (A forked child that fails this way ends by
// std::terminate, which its parent sees as a signal.)
void FailTestsOnKitFailure();

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_GTEST_SUPPORT_H_
