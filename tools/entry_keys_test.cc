#include "entry_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inspect_test_util.h"
#include "testing/binary_plist.h"
#include "testing/plist_writer.h"

namespace sh::inspect {
namespace {

using Names = std::vector<std::string>;

// The writer may sort keys: compared as sets.
Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The same schedule from plistlib, XML and binary: each entry keeps its own
// keys, a repeated job key its last entry's, an entry that is no dictionary
// none; keys elsewhere (oci, command items) are no entry's.
TEST(EntryKeysTest, EachEntryHasItsOwnKeysInBothFormats) {
  const std::string value =
      "{'Jobs': {'a': {'tme': '* * * * *', 'Command': []},"
      "          'Timesheet export': {'time': '0 9 * * *', 'command': ['x']},"
      "          'b': 'not a dict',"
      "          'c': {'time': '1 * * * *', 'command': []}},"
      " 'oci': {'Time': 'x'}, 'extra': 1}";
  for (PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
    TempDir dir;
    WritePlistWithPython(dir.At("s.plist"), value, format);
    const std::optional<EntryKeys> keys =
        ReadEntryKeys(ReadBytes(dir.At("s.plist")));
    ASSERT_TRUE(keys) << static_cast<int>(format);
    EXPECT_EQ(Sorted(keys->root), (Names{"Jobs", "extra", "oci"}));
    ASSERT_EQ(keys->jobs.size(), 4u);
    EXPECT_EQ(Sorted(keys->jobs.at("a")), (Names{"Command", "tme"}));
    EXPECT_EQ(Sorted(keys->jobs.at("Timesheet export")),
              (Names{"command", "time"}));
    EXPECT_EQ(keys->jobs.at("b"), Names{});
    EXPECT_EQ(Sorted(keys->jobs.at("c")), (Names{"command", "time"}));
  }
}

TEST(EntryKeysTest, ARepeatedJobKeyKeepsItsLastEntry) {
  const std::string xml = ScheduleXml(
      "<key>Jobs</key><dict>"
      "<key>a</key><dict><key>Time</key><string>x</string></dict>"
      "<key>a</key><dict><key>time</key><string>x</string></dict>"
      "</dict>");
  std::optional<EntryKeys> keys = ReadEntryKeys(xml);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->jobs.at("a"), Names{"time"});

  // Binary, hand-made: a UTF-16 key, and the job key repeated.
  BinaryPlist plist;
  const uint64_t jobs = plist.Ascii("Jobs");
  const uint64_t a = plist.Ascii("a");
  const uint64_t time = plist.Utf16(u"t\u00efme");
  const uint64_t command = plist.Ascii("command");
  const uint64_t text = plist.Ascii("x");
  const uint64_t first = plist.Dict({command}, {text});
  const uint64_t second = plist.Dict({time}, {text});
  const uint64_t table = plist.Dict({a, a}, {first, second});
  const uint64_t root = plist.Dict({jobs}, {table});
  keys = ReadEntryKeys(plist.Build(root));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->root, Names{"Jobs"});
  EXPECT_EQ(keys->jobs.at("a"), Names{"t\xc3\xafme"});
}

TEST(EntryKeysTest, AnEncodingExpatDoesNotKnowIsReadAsLatin1) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
      "<plist version=\"1.0\"><dict><key>Jobs</key><dict><key>j\x80</key>"
      "<dict><key>Command</key><array/></dict></dict></dict></plist>\n";
  const std::optional<EntryKeys> keys = ReadEntryKeys(xml);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->jobs.size(), 1u);
  EXPECT_EQ(keys->jobs.begin()->second, Names{"Command"});
}

TEST(EntryKeysTest, NearestWords) {
  const Names keys = {"time", "command", "nightly-backup", "hourly-backup",
                      "Time"};
  const struct {
    const char* word;
    Names nearest;
  } cases[] = {
      {"tme", {"time", "Time"}},
      {"TIME", {"time", "Time"}},  // case alone hides the merely near
      {"Command", {"command"}},
      {"comand", {"command"}},
      {"nightly-bakup", {"nightly-backup"}},
      {"backup", {"nightly-backup", "hourly-backup"}},  // a part of each
      {"zzz", {}},
      {"ab", {}},
      {"time", {"Time"}},  // itself is never suggested
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestWords(c.word, keys), c.nearest) << c.word;
  }
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"a"}), "; did you mean \"a\"?");
  EXPECT_EQ(DidYouMean({"a", "b", "c"}),
            "; did you mean \"a\", \"b\" or \"c\"?");
}

}  // namespace
}  // namespace sh::inspect
