#include "platform/run_loop.h"

#include <locale.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/env.h"
#include "platform/minutes.h"
#include "platform/processes.h"

namespace sh {
namespace {

volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_stop_signal = 0;  // the signal that asked, if one did

// How long Run() sleeps at a time with nothing armed; signals cut it short.
constexpr int64_t kIdleSleepMicros = kMicrosPerMinute;
// Far enough for any timer; keeps the arithmetic away from overflow.
constexpr double kMaxTimerSeconds = 100.0 * 365 * 24 * 3600;

void HandleStopSignal(int signal_number) {
  g_stop_signal = signal_number;
  RunLoop::RequestStop();
}

// Interrupts the sleep and marks that there is something to collect;
// collecting happens after the sleep.
void HandleChildSignal(int) { NoteChildSignal(); }

}  // namespace

void RunLoop::ArmTimer(double seconds, std::function<void()> action) {
  if (!(seconds > 0)) seconds = 0;  // negative and NaN fire at once
  if (seconds > kMaxTimerSeconds) seconds = kMaxTimerSeconds;
  // Rounded by hand: this is the helper's only floating-point step, and
  // not worth a maths library resident all session.
  int64_t deadline =
      env_->MonotonicMicros() + static_cast<int64_t>(seconds * 1e6 + 0.5);
  timers_.push_back(Timer{deadline, next_sequence_++, std::move(action)});
}

bool RunLoop::RunOne() {
  // A child's end handled during the wait may arm an earlier timer: then
  // the earliest is chosen again.
  for (;;) {
    if (StopRequested() || timers_.empty()) return false;
    const uint64_t armed = next_sequence_;
    const uint64_t sequence = EarliestTimer();
    int64_t deadline = 0;
    for (const Timer& timer : timers_) {
      if (timer.sequence == sequence) deadline = timer.deadline_micros;
    }
    if (!WaitUntil(deadline, armed)) continue;
    if (StopRequested()) return false;
    // The wait runs no timer code, so the vector is as it was; find it by
    // sequence anyway rather than trust an iterator.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->sequence == sequence) {
        std::function<void()> action = std::move(it->action);
        timers_.erase(it);
        // The action may arm new timers; it runs after the erase for that.
        if (action) action();
        return true;
      }
    }
    return false;
  }
}

uint64_t RunLoop::EarliestTimer() const {
  auto earliest = timers_.begin();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->deadline_micros < earliest->deadline_micros ||
        (it->deadline_micros == earliest->deadline_micros &&
         it->sequence < earliest->sequence)) {
      earliest = it;
    }
  }
  return earliest->sequence;
}

void RunLoop::Run() {
  while (!StopRequested()) {
    if (timers_.empty()) {
      env_->SleepForMicros(kIdleSleepMicros);
      ReapChildren();
    } else {
      RunOne();
    }
  }
}

bool RunLoop::WaitUntil(int64_t deadline_micros, uint64_t armed) {
  while (!StopRequested()) {
    int64_t remaining = deadline_micros - env_->MonotonicMicros();
    if (remaining <= 0) return true;
    env_->SleepForMicros(remaining);
    ReapChildren();
    if (next_sequence_ != armed) return false;
  }
  return true;
}

void RunLoop::ReapChildren() {
  const std::vector<ChildEnd> ends = env_->ReapChildren();
  if (!ends.empty() && child_end_handler_) child_end_handler_(ends);
}

void RunLoop::CollectEndedChildren() {
  // Signals are held back outside the sleep: one that came during the last
  // stretch of work is still pending, its flag not raised.
  NoteChildSignal();
  ReapChildren();
}

void RunLoop::RequestStop() { g_stop_requested = 1; }

bool RunLoop::StopRequested() { return g_stop_requested != 0; }

bool RunLoop::StopPending() {
  if (StopRequested()) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGINT) == 1;
}

int RunLoop::StopSignal() { return g_stop_signal; }

void RunLoop::ClearStopRequest() {
  g_stop_requested = 0;
  g_stop_signal = 0;
}

int ApplicationMain(int /*argc*/, char** /*argv*/, RunLoop* loop,
                    const std::function<void()>& did_finish_launching,
                    const std::function<void()>& will_terminate) {
  // Only the calendar side of the user's locale matters (the first day of
  // the week); numbers, texts and messages stay the C way, and the other
  // categories' data is never loaded into a process that stays all session.
  setlocale(LC_TIME, "");
  tzset();

  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep must end on a signal
  action.sa_handler = HandleStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = HandleChildSignal;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
  SetChildSignalHandled(true);
  action.sa_handler = SIG_IGN;
  action.sa_flags = 0;
  sigaction(SIGPIPE, &action, nullptr);

  // Held back everywhere but inside the loop's sleep, so a stop is noticed
  // between timers and never tears through one.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);

  if (did_finish_launching) did_finish_launching();
  loop->Run();
  loop->CollectEndedChildren();
  if (will_terminate) will_terminate();
  return 0;
}

}  // namespace sh
