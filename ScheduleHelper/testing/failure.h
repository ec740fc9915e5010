// How the test kit reports that it could not set up what it was asked for
// (a temporary folder, a file, a child process): one way for every piece.
// Setup that fails is never the behaviour under test, so no caller checks
// for it; the kit stops instead of handing back a half-made world.
#ifndef SCHEDULEHELPER_TESTING_FAILURE_H_
#define SCHEDULEHELPER_TESTING_FAILURE_H_

#include <string>

namespace sh {

// Reports `what` ("cannot create /tmp/x: No space left on device") through
// the handler and never returns. The default handler prints it to stderr
// and aborts (benchmarks, fuzz targets); gtest_support.h installs one that
// fails only the running test.
[[noreturn]] void KitFailure(const std::string& what);

// Replaces the handler; it must not return (it aborts or throws). Null
// restores the default.
using KitFailureHandler = void (*)(const std::string& what);
void SetKitFailureHandler(KitFailureHandler handler);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_FAILURE_H_
