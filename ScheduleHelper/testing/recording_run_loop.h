// A run loop that records the timers a pass arms instead of running them.
#ifndef SCHEDULEHELPER_TESTING_RECORDING_RUN_LOOP_H_
#define SCHEDULEHELPER_TESTING_RECORDING_RUN_LOOP_H_

#include <functional>
#include <utility>
#include <vector>

#include "platform/run_loop.h"

namespace sh {

class RecordingRunLoop : public RunLoop {
 public:
  explicit RecordingRunLoop(Env* env) : RunLoop(env) {}
  void ArmTimer(double seconds, std::function<void()> action) override {
    delays.push_back(seconds);
    if (keep_actions) actions.push_back(std::move(action));
  }
  std::vector<double> delays;  // seconds, in arming order
  std::vector<std::function<void()>> actions;
  // Off where passes repeat without end (benchmarks, fuzzing) and only
  // the delays matter.
  bool keep_actions = true;
};

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_RECORDING_RUN_LOOP_H_
