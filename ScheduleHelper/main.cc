// ScheduleHelper: starts the host's scheduled jobs once a minute.
#include "SHAppDelegate.h"
#include "platform/env.h"
#include "platform/run_loop.h"

int main(int argc, char** argv) {
  sh::Env* env = sh::DefaultEnv();
  sh::RunLoop loop(env);
  sh::SHAppDelegate delegate(env, &loop);
  return sh::ApplicationMain(argc, argv, &loop, [&delegate] {
    delegate.applicationDidFinishLaunching();
  });
}
