// The application main loop: one thread, one-shot timers, and an orderly
// exit on SIGTERM or SIGINT.
#ifndef SCHEDULEHELPER_PLATFORM_RUN_LOOP_H_
#define SCHEDULEHELPER_PLATFORM_RUN_LOOP_H_

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace sh {

class RunLoop {
 public:
  // `env` supplies the monotonic clock and the sleep; not owned.
  explicit RunLoop(Env* env) : env_(env) {}
  virtual ~RunLoop() = default;

  // Arms a one-shot timer that runs `action` on this loop once `seconds`
  // have passed on the monotonic clock.
  virtual void ArmTimer(double seconds, std::function<void()> action);

  size_t pending_timers() const { return timers_.size(); }

  // Waits for the earliest timer and runs it. Returns false without waiting
  // when no timer is pending or a stop was requested.
  bool RunOne();

  // Runs timers until a stop is requested; with no timer pending it sleeps.
  void Run();

  // Called on this loop with the children collected after a sleep (a child
  // that ends wakes the sleep), all those of one wake at once. Null:
  // children are collected silently.
  void SetChildEndHandler(
      std::function<void(const std::vector<ChildEnd>&)> handler) {
    child_end_handler_ = std::move(handler);
  }

  // Collects every child that ended, whether or not its signal came yet,
  // and hands them to the handler: at a stop, so that no end is lost.
  void CollectEndedChildren();

  // Asks Run()/RunOne() to return. Safe to call from a signal handler.
  static void RequestStop();
  static bool StopRequested();
  // StopRequested(), or SIGTERM/SIGINT waiting while held back (as they are
  // outside the loop's sleep): work between timers checks this to end a
  // long stretch early.
  static bool StopPending();
  static void ClearStopRequest();
  // The signal whose handler asked for the stop; 0 when none did.
  static int StopSignal();

 private:
  struct Timer {
    int64_t deadline_micros;
    uint64_t sequence;
    std::function<void()> action;
  };
  // Sleeps until `deadline_micros`, collecting children after each wake.
  // False, early, when a timer was armed meanwhile (`armed` is the
  // sequence the next one would get at the start).
  bool WaitUntil(int64_t deadline_micros, uint64_t armed);
  // The sequence of the timer due first (the first armed among equals).
  uint64_t EarliestTimer() const;
  void ReapChildren();

  Env* env_;
  std::function<void(const std::vector<ChildEnd>&)> child_end_handler_;
  std::vector<Timer> timers_;
  uint64_t next_sequence_ = 0;
};

// Our NSApplicationMain: installs the signal handlers, blocks the handled
// signals outside the loop's sleep, calls `did_finish_launching` once, then
// runs `loop` until SIGTERM or SIGINT; then hands the loop's handler the
// children that ended and calls `will_terminate` (may be empty). Returns
// the exit status (0).
int ApplicationMain(int argc, char** argv, RunLoop* loop,
                    const std::function<void()>& did_finish_launching,
                    const std::function<void()>& will_terminate = {});

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_RUN_LOOP_H_
