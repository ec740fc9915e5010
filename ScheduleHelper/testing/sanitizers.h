// Whether this build runs under AddressSanitizer, for tests that shorten
// their longest runs there.
#ifndef SCHEDULEHELPER_TESTING_SANITIZERS_H_
#define SCHEDULEHELPER_TESTING_SANITIZERS_H_

#if defined(__SANITIZE_ADDRESS__)
#define SH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SH_UNDER_ASAN 1
#endif
#endif

#endif  // SCHEDULEHELPER_TESTING_SANITIZERS_H_
