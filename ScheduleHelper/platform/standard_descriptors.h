// The helper's first act: descriptors 0, 1 and 2 are never files of ours.
#ifndef SCHEDULEHELPER_PLATFORM_STANDARD_DESCRIPTORS_H_
#define SCHEDULEHELPER_PLATFORM_STANDARD_DESCRIPTORS_H_

namespace sh {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as
// daemons do, so that no file the helper opens later (its lock above all)
// becomes standard error and takes its log lines. Call before anything
// opens a file. False when /dev/null cannot be opened where needed.
bool OpenClosedStandardDescriptors();

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_STANDARD_DESCRIPTORS_H_
