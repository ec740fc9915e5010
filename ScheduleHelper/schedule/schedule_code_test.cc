// Every code a read or a load of the schedule ends in, each produced from a
// small file and matched as a code, never by its text.
#include "schedule/schedule_code.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "schedule/schedule_file.h"
#include "schedule/schedule_reader.h"
#include "testing/binary_plist.h"
#include "testing/child_processes.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"
#include "testing/sanitizers.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// The code a read of `bytes` ends in; nullopt for a schedule.
std::optional<ScheduleCode> ReadCode(const std::string& bytes,
                                     const ReaderLimits& limits = {}) {
  const ScheduleRead read = ReadSchedule(bytes, limits);
  if (read.schedule) return std::nullopt;
  return read.code();
}

// The code a load of `schedule.plist` ends in, once `make` has put
// something at the path; nullopt unless the load refused it.
std::optional<ScheduleCode> LoadCode(
    const std::function<void(const std::string& path)>& make) {
  TempDir dir;
  FakeEnv env(dir.path());
  const std::string path = ScheduleFilePath(dir.path());
  make(path);
  const ScheduleLoad load = LoadSchedule(&env, path);
  if (load.state != ScheduleLoad::State::kRefused) return std::nullopt;
  return load.failure.code;
}

// A binary schedule whose one job's command holds `command` (its bytes).
std::string BinaryWithCommand(const std::string& command) {
  BinaryPlist b;
  const uint64_t args = b.Reserve();
  const uint64_t job = b.Dict({b.Ascii("command")}, {args});
  const uint64_t root =
      b.Dict({b.Ascii("Jobs")}, {b.Dict({b.Ascii("j")}, {job})});
  b.Set(args, command.empty() ? BinaryPlist::Marker(0xA, 1) + b.Refs({root})
                              : command);
  return b.Build(root);
}

// An XML read in a child whose heap is used up: the parser cannot be
// made. The child's exit status is the code (255: a schedule).
std::optional<ScheduleCode> OutOfMemoryCode() {
  const ChildOutcome outcome = RunInChild([](std::string*) {
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_DATA, &none) != 0) return 254;
    // What the heap still holds, taken in ever smaller pieces, so that
    // the next allocation fails.
    for (size_t size = size_t{1} << 20; size > 0; size /= 2) {
      void* volatile taken = nullptr;
      do {
        taken = malloc(size);
      } while (taken != nullptr);
    }
    const ScheduleRead read = ReadSchedule("<plist><dict/></plist>");
    return read.schedule ? 255 : static_cast<int>(read.code());
  });
  if (!outcome.Succeeded() && outcome.signal != 0) return std::nullopt;
  if (outcome.exit_code >= 254) return std::nullopt;
  return static_cast<ScheduleCode>(outcome.exit_code);
}

TEST(ScheduleCodeTest, EveryCodeComesFromASmallFile) {
  ReaderLimits small;
  small.bytes = 200;
  small.depth = 3;
  small.values = 5;
  const struct Case {
    ScheduleCode code;
    std::function<std::optional<ScheduleCode>()> produce;
  } cases[] = {
      {ScheduleCode::kNotAPlist, [] { return ReadCode("junk"); }},
      {ScheduleCode::kDamaged, [] { return ReadCode("bplist00"); }},
      {ScheduleCode::kDamaged,
       [] { return ReadCode(BinaryWithCommand("\x70")); }},
      // The command holds the root that holds it.
      {ScheduleCode::kMalformed,
       [] { return ReadCode(BinaryWithCommand("")); }},
      {ScheduleCode::kRootNotDictionary,
       [] { return ReadCode(XmlPlist("<array/>")); }},
      {ScheduleCode::kOutOfMemory, OutOfMemoryCode},
      {ScheduleCode::kTooLarge,
       [&] {
         return ReadCode(XmlPlist("<dict/>" + std::string(200, ' ')), small);
       }},
      {ScheduleCode::kTooDeep,
       [&] {
         return ReadCode(
             XmlPlist("<dict><key>x</key><array><array/></array></dict>"),
             small);
       }},
      {ScheduleCode::kTooManyValues,
       [&] {
         return ReadCode(XmlPlist("<dict><key>a</key><true/><key>b</key><true/>"
                                  "</dict>"),
                         small);
       }},
      {ScheduleCode::kNotRegularFile,
       [] {
         return LoadCode([](const std::string& path) {
           ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         });
       }},
      {ScheduleCode::kUntrusted,
       [] {
         return LoadCode([](const std::string& path) {
           WriteFileBytes(path, XmlPlist("<dict/>"));
           ASSERT_EQ(chmod(path.c_str(), 0666), 0);
         });
       }},
      // A load told to stop while it reads.
      {ScheduleCode::kStopped,
       [] {
         TempDir dir;
         FakeEnv env(dir.path());
         const std::string path = ScheduleFilePath(dir.path());
         WriteFileBytes(path, XmlPlist("<dict/>"));
         LoadOptions options;
         options.stop = [] { return true; };
         const ScheduleLoad load = LoadSchedule(&env, path, options);
         return std::optional<ScheduleCode>(load.failure.code);
       }},
      // A regular file that fails when read: the process's own memory
      // from address 0, which is never mapped.
      {ScheduleCode::kUnreadable,
       [] {
         return LoadCode([](const std::string& path) {
           ASSERT_EQ(symlink("/proc/self/mem", path.c_str()), 0);
         });
       }},
  };
  bool covered[256] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(CodeName(c.code));
    covered[static_cast<int>(c.code)] = true;
#ifdef SH_UNDER_ASAN
    // The sanitizer's allocator ends the process rather than fail.
    if (c.code == ScheduleCode::kOutOfMemory) continue;
#endif
    const std::optional<ScheduleCode> code = c.produce();
    ASSERT_TRUE(code) << "no refusal";
    EXPECT_EQ(*code, c.code) << CodeName(*code);
  }
  // Every code has a row, but one: an XML file that ends before its plist
  // element does is one the parser refuses (kNotAPlist) before the reader
  // could see it end.
  for (const ScheduleCodeRow& row : ScheduleCodeTable()) {
    if (row.code == ScheduleCode::kIncomplete) continue;
    EXPECT_TRUE(covered[static_cast<int>(row.code)])
        << "no row for " << row.name;
  }
}

// Each code's name, whether the helper says it, and its words with and
// without a detail: what logs and `check --json` have always shown.
TEST(ScheduleCodeTest, EveryRowOfTheTable) {
  using C = ScheduleCode;
  const struct Case {
    C code;
    const char* name;
    bool refusal;
    const char* with_detail;     // the detail "D"
    const char* without_detail;  // no detail
  } cases[] = {
      {C::kNotAPlist, "not-a-plist", false, "not a property list: D",
       "not a property list"},
      {C::kIncomplete, "incomplete", false, "not a complete property list",
       "not a complete property list"},
      {C::kDamaged, "damaged", false, "a damaged binary property list",
       "a damaged binary property list"},
      {C::kMalformed, "malformed", false, "D", ""},
      {C::kRootNotDictionary, "root-not-dictionary", false,
       "no dictionary at the root", "no dictionary at the root"},
      {C::kOutOfMemory, "out-of-memory", false, "out of memory",
       "out of memory"},
      {C::kTooLarge, "too-large", true, "larger than D", "larger than "},
      {C::kTooDeep, "too-deep", true, "nested deeper than D levels",
       "nested deeper than  levels"},
      {C::kTooManyValues, "too-many-values", true, "more than D values",
       "more than  values"},
      {C::kNotRegularFile, "not-regular-file", true, "not a regular file but D",
       "not a regular file but "},
      {C::kUntrusted, "untrusted", true, "D", ""},
      {C::kUnreadable, "unreadable", false, "D", ""},
      {C::kStopped, "stopped", false, "not read: stopping",
       "not read: stopping"},
  };
  ASSERT_EQ(ScheduleCodeTable().size(), std::size(cases));
  std::set<std::string> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScheduleCodeTable()[i].code, c.code);
    EXPECT_STREQ(CodeName(c.code), c.name);
    EXPECT_TRUE(names.insert(c.name).second);
    EXPECT_EQ(IsRefusal(c.code), c.refusal);
    EXPECT_EQ((ScheduleFailure{c.code, "D"}.Reason()), c.with_detail);
    EXPECT_EQ((ScheduleFailure{c.code, ""}.Reason()), c.without_detail);
  }
}

// Where an XML reader stopped is data of the failure, said after its words.
TEST(ScheduleCodeTest, WhereTheReaderStoppedFollowsTheWords) {
  const ScheduleFailure failure{ScheduleCode::kNotAPlist, "syntax error", 3,
                                14};
  EXPECT_EQ(failure.Reason(),
            "not a property list: syntax error at line 3, "
            "column 14");
  const ScheduleRead read = ReadSchedule(
      "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
      "  <key>Jobs</key><dict></key>\n</dict></plist>\n");
  ASSERT_FALSE(read.schedule);
  EXPECT_EQ(read.code(), ScheduleCode::kNotAPlist);
  EXPECT_EQ(read.failure.detail, "mismatched tag");
  EXPECT_EQ(read.failure.line, 3u);
  EXPECT_EQ(read.failure.column, 26u);
  EXPECT_EQ(read.reason(),
            "not a property list: mismatched tag at line 3, column 26");
}

}  // namespace
}  // namespace sh
