// A plain job key of each shape read by both readers from files Python's
// plistlib wrote, decoded by the shape's one decoder and held to its key's
// rules (testing/schedule_oracle.h: EveryShapeKeys).
#include <gtest/gtest.h>

#include <string>

#include "schedule/schedule_reader.h"
#include "testing/plist_writer.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

struct ShapeCase {
  const char* entry;     // job "j"'s entry beside its time and command
  const char* expected;  // the plain lines the schedule holds
};

const ShapeCase kCases[] = {
    {"", ""},
    {"'text': 'a b'", "  text \"a b\"\n"},
    {"'text': 5", "  text (not a string)\n"},
    {"'texts': ['x', '']", "  texts [\"x\", \"\"]\n"},
    {"'texts': ['x', 1, 'y']", "  texts (item 1 is not a string)\n"},
    {"'texts': 'x'", "  texts (not an array of strings)\n"},
    {"'number': 7", "  number 7\n"},
    {"'number': -20", "  number -20\n"},
    {"'number': -2**63", "  number -9223372036854775808\n"},
    {"'number': 2**63 - 1",
     "  number 9223372036854775807 refused: number is above 99\n"},
    {"'number': 2**64 - 1", "  number (out of range)\n"},
    {"'number': 100", "  number 100 refused: number is above 99\n"},
    {"'number': '7'", "  number (not an integer)\n"},
    {"'number': 7.0", "  number (not an integer)\n"},
    {"'number': True", "  number (not an integer)\n"},
    {"'flag': True", "  flag true\n"},
    {"'flag': False", "  flag false\n"},
    {"'flag': 1", "  flag (not a boolean)\n"},
    {"'names': {'A': 'b', 'C': ''}", "  names {\"A\": \"b\", \"C\": \"\"}\n"},
    {"'names': {}", "  names {}\n"},
    {"'names': {'A': 1, 'B': 'x'}",
     "  names {\"A\": (not a string), \"B\": \"x\"}\n"},
    {"'names': ['A']", "  names (not a dictionary of strings)\n"},
    // Every shape at once, each to its own.
    {"'flag': True, 'names': {'A': 'b'}, 'number': 1, 'text': 't', "
     "'texts': []",
     "  text \"t\"\n  texts []\n  number 1\n  flag true\n"
     "  names {\"A\": \"b\"}\n"},
};

TEST(KeyShapesTest, BothReadersDecodeEachShapeAlike) {
  TempDir dir;
  for (const ShapeCase& c : kCases) {
    const std::string value =
        "{'Jobs': {'j': {'time': '* * * * *', 'command': ['x'], " +
        std::string(c.entry) + "}}}";
    const std::string expected =
        "jobs\njob \"j\" time \"* * * * *\" command [\"x\"]\n" +
        std::string(c.expected) + "environment inherited\n";
    for (PlistFormat format : {PlistFormat::kXml, PlistFormat::kBinary}) {
      const std::string path = dir.path() + "/s.plist";
      WritePlistWithPython(path, value, format);
      const std::string bytes = ReadFileBytes(path);
      EXPECT_EQ(Describe(bytes, EveryShapeKeys()), expected)
          << c.entry << (format == PlistFormat::kXml ? " (XML)" : " (binary)");
      // The helper's own table reads none of them.
      EXPECT_EQ(Describe(bytes),
                "jobs\njob \"j\" time \"* * * * *\" command [\"x\"]\n"
                "environment inherited\n")
          << c.entry;
    }
  }
}

// Values the binary format shares between entries are read once and
// given to each; a name met again keeps its last value in its first place.
TEST(KeyShapesTest, SharedValuesAndNamesMetAgain) {
  TempDir dir;
  const std::string path = dir.path() + "/s.bplist";
  WritePlistWithPython(path,
                       "(lambda d, a: {'Jobs': {"
                       "'x': {'names': d, 'texts': a},"
                       "'y': {'names': d, 'texts': a, 'number': 3}}})"
                       "({'A': 'b'}, ['p', 'q'])",
                       PlistFormat::kBinary);
  const std::string lines =
      "  texts [\"p\", \"q\"]\n  number 3\n  names {\"A\": \"b\"}\n";
  EXPECT_EQ(Describe(ReadFileBytes(path), EveryShapeKeys()),
            "jobs\njob \"x\" time (absent) command refused: no command\n"
            "  texts [\"p\", \"q\"]\n  names {\"A\": \"b\"}\n"
            "job \"y\" time (absent) command refused: no command\n" +
                lines + "environment inherited\n");
  // XML that plistlib does not write: names met again, integers in
  // hexadecimal, with a sign or white space.
  const std::string xml = XmlPlist(
      "<dict><key>Jobs</key><dict><key>j</key><dict>"
      "<key>names</key><dict><key>A</key><string>1</string><key>B</key>"
      "<string>2</string><key>A</key><string>3</string></dict>"
      "<key>number</key><integer> 0x1F </integer>"
      "</dict><key>k</key><dict><key>number</key><integer>+9</integer>"
      "</dict><key>l</key><dict><key>number</key><integer>-0x8000000000000000"
      "</integer></dict><key>m</key><dict><key>number</key><integer>1e3"
      "</integer></dict></dict></dict>");
  EXPECT_EQ(Describe(xml, EveryShapeKeys()),
            "jobs\njob \"j\" time (absent) command refused: no command\n"
            "  number 31\n  names {\"A\": \"3\", \"B\": \"2\"}\n"
            "job \"k\" time (absent) command refused: no command\n"
            "  number 9\n"
            "job \"l\" time (absent) command refused: no command\n"
            "  number -9223372036854775808\n"
            "job \"m\" time (absent) command refused: no command\n"
            "  number (not an integer)\n"
            "environment inherited\n");
}

}  // namespace
}  // namespace sh
