#include "platform/minutes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace sh {
namespace {

TEST(MinutesTest, UtcMinuteOfRoundsDownEitherSideOfTheEpoch) {
  struct Case {
    int64_t micros;
    int64_t minute;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {kMicrosPerMinute - 1, 0},
      {kMicrosPerMinute, 1},
      {-1, -1},
      {-kMicrosPerMinute, -1},
      {-kMicrosPerMinute - 1, -2},
      // 2026-12-16 10:30:59.999999 UTC
      {1797417059999999, 29956950},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UtcMinuteOf(c.micros), c.minute) << c.micros;
  }
}

TEST(MinutesTest, StartOfUtcMinuteIsTheFirstMicrosecondOfIt) {
  for (int64_t minute :
       {int64_t{-2}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{29956949}}) {
    EXPECT_EQ(UtcMinuteOf(StartOfUtcMinute(minute)), minute);
    EXPECT_EQ(UtcMinuteOf(StartOfUtcMinute(minute) - 1), minute - 1);
  }
}

}  // namespace
}  // namespace sh
