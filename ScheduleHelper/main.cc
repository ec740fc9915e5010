// ScheduleHelper: starts the host's scheduled jobs once a minute.
#include <malloc.h>

#include "SHAppDelegate.h"
#include "platform/env.h"
#include "platform/run_loop.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard error would otherwise
  // become the lock file, and log lines would overwrite its record. Nothing
  // to say if it fails: there is nowhere to say it.
  sh::OpenClosedStandardDescriptors();
  // The helper idles all session between passes that each need memory in
  // proportion to the schedule file. Fixed thresholds (glibc raises them on
  // its own after the first large block is freed) make every pass hand its
  // large blocks and the top of the heap back, so the idle helper is as
  // small after a pass over a large schedule as before it.
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 10);
  sh::Env* env = sh::DefaultEnv();
  sh::RunLoop loop(env);
  sh::SHAppDelegate delegate(env, &loop);
  return sh::ApplicationMain(argc, argv, &loop, [&delegate] {
    delegate.applicationDidFinishLaunching();
  });
}
