// ScheduleHelper: starts the host's scheduled jobs once a minute.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "SHAppDelegate.h"
#include "platform/env.h"
#include "platform/run_loop.h"
#include "platform/standard_descriptors.h"

#ifndef SH_VERSION
#define SH_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: ScheduleHelper\n"
    "Starts the scheduled jobs of the Corvada host application: reads\n"
    "schedule.plist once a minute and starts each due job. It takes no\n"
    "options and ignores other arguments; it runs until SIGTERM or SIGINT.\n"
    "schedule-inspect(1) shows what it will do; see ScheduleHelper(8).\n"
    "\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

// --help or --version among the arguments: what to print instead of
// starting, or null to start as always.
const char* Answer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return kUsage;
    if (std::strcmp(argv[i], "--version") == 0) {
      return "ScheduleHelper " SH_VERSION "\n";
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A question about the helper is answered without taking the lock or
  // running a pass.
  if (const char* answer = Answer(argc, argv)) {
    const bool written = std::fputs(answer, stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? 0 : 2;
  }
  // Before anything opens a file: a closed standard error would otherwise
  // become the lock file, and log lines would overwrite its record. Nothing
  // to say if it fails: there is nowhere to say it.
  sh::OpenClosedStandardDescriptors();
  // The helper idles all session between passes that each need memory in
  // proportion to the schedule file. Fixed thresholds (glibc raises them on
  // its own after the first large block is freed): a schedule of up to a
  // few thousand jobs is read into heap that stays from pass to pass, so an
  // idle pass maps nothing afresh; the large blocks of a larger one are
  // handed back, so the idle helper stays small after a pass over it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  sh::Env* env = sh::DefaultEnv();
  sh::RunLoop loop(env);
  sh::SHAppDelegate delegate(env, &loop);
  delegate.setVersion(SH_VERSION);
  return sh::ApplicationMain(
      argc, argv, &loop,
      [&delegate] { delegate.applicationDidFinishLaunching(); },
      [&delegate] {
        delegate.applicationWillTerminate(sh::RunLoop::StopSignal());
      });
}
