// The encodings an XML schedule may declare beyond expat's own, against
// Python's plistlib: each name found as Python finds it, and each byte of
// each encoding read as plistlib reads it.
#include "schedule/plist/xml_encodings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "schedule/plist/xml_encoding_table.h"
#include "schedule/schedule_reader.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

TEST(XmlEncodingsTest, NamesAreFoundAsPythonFindsThem) {
  const struct {
    const char* declared;
    const char* python;  // "" for none that plistlib reads
  } cases[] = {
      {"KOI8-R", "koi8_r"},
      {"koi8_r", "koi8_r"},
      {"ISO-8859-2", "iso8859_2"},
      {"iso_8859-2", "iso8859_2"},
      {"latin2", "iso8859_2"},
      {"L2", "iso8859_2"},
      {"windows-1251", "cp1251"},
      {"Windows-1251", "cp1251"},
      {"CP1251", "cp1251"},
      {"1251", "cp1251"},
      {"windows-1252", "cp1252"},
      {"latin-1", "latin_1"},
      {"macintosh", "mac_roman"},
      {"IBM866", "cp866"},
      {"  koi8--r  ", "koi8_r"},  // runs of punctuation are one '_'
      {"utf8", "utf_8"},          // ASCII only, as plistlib has it
      {"x-mac-roman", ""},        // no name of Python's
      {"cp037", ""},              // EBCDIC: markup is not ASCII
      {"shift_jis", ""},          // bytes that go in pairs
      {"koi8.r", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    EXPECT_EQ(SingleByteEncodingName(c.declared), c.python);
    int map[256];
    EXPECT_EQ(SingleByteEncodingMap(c.declared, map), c.python[0] != '\0');
  }
  int map[256];
  ASSERT_TRUE(SingleByteEncodingMap("KOI8-R", map));
  EXPECT_EQ(map['<'], '<');
  EXPECT_EQ(map[0xC1], 0x0430);  // а
  EXPECT_EQ(map[0xFF], 0x042A);  // Ъ
  ASSERT_TRUE(SingleByteEncodingMap("cp1255", map));
  EXPECT_EQ(map[0xE0], 0x05D0);  // a letter glibc holds for a mark
}

// Every encoding of the table, byte by byte, against the map plistlib
// gives expat for it; an encoding plistlib reads that the table lacks
// fails too.
TEST(XmlEncodingsTest, EveryEncodingAsPlistlibReadsIt) {
  TempDir dir;
  const std::string script = dir.WriteFile(
      "maps.py",
      "import encodings, pkgutil, plistlib, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "for m in sorted(pkgutil.iter_modules(encodings.__path__),"
      " key=lambda m: m.name):\n"
      "    try: t = bytes(range(256)).decode(m.name, 'replace')\n"
      "    except Exception: continue\n"
      "    if len(t) != 256: continue\n"
      "    doc = '<?xml version=\"1.0\" encoding=\"%s\"?><plist><dict/>"
      "</plist>' % m.name\n"
      "    try: plistlib.loads(doc.encode())\n"
      "    except Exception: continue\n"
      "    print(m.name, *[-1 if c == '\\ufffd' else ord(c) for c in t])\n");
  const std::string out = dir.path() + "/maps.txt";
  ASSERT_EQ(system(("python3 '" + script + "' > '" + out + "'").c_str()), 0);
  std::istringstream lines(ReadFileBytes(out));
  std::string line;
  size_t encodings = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    SCOPED_TRACE(name);
    ++encodings;
    int ours[256];
    ASSERT_TRUE(SingleByteEncodingMap(name, ours)) << "plistlib reads it";
    for (int byte = 0; byte < 256; ++byte) {
      int theirs = 0;
      fields >> theirs;
      EXPECT_EQ(ours[byte], theirs) << "byte " << byte;
    }
  }
  EXPECT_EQ(encodings, std::size(kEncodingRows));
}

// A whole schedule in encodings expat does not know, read as plistlib
// reads it: texts in the file's bytes, in UTF-8 for the job.
TEST(XmlEncodingsTest, SchedulesInOtherEncodings) {
  const auto xml = [](const std::string& encoding, const std::string& text) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding +
           "\"?>\n<plist version=\"1.0\"><dict><key>Jobs</key><dict><key>" +
           text +
           "</key><dict><key>time</key><string>* * * * *</string>"
           "<key>command</key><array><string>" +
           text + "</string></array></dict></dict></dict></plist>\n";
  };
  const struct {
    std::string bytes;
    const char* shows;
  } cases[] = {
      // "привет" in each.
      {xml("KOI8-R", "\xD0\xD2\xC9\xD7\xC5\xD4"),
       "job \"\\xD0\\xBF\\xD1\\x80\\xD0\\xB8\\xD0\\xB2\\xD0\\xB5\\xD1\\x82\""},
      {xml("windows-1251", "\xEF\xF0\xE8\xE2\xE5\xF2"),
       "job \"\\xD0\\xBF\\xD1\\x80\\xD0\\xB8\\xD0\\xB2\\xD0\\xB5\\xD1\\x82\""},
      // "žluť" in ISO-8859-2.
      {xml("ISO-8859-2",
           "\xBE"
           "dlu\xBB"),
       "job \"\\xC5\\xBEdlu\\xC5\\xA5\""},
      // A byte the encoding does not have: no schedule.
      {xml("cp1251", "\x98"), "no schedule"},
      {xml("x-unknown", "a"), "no schedule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    ScheduleRead read = ReadSchedule(c.bytes);
    const std::string described =
        read.schedule ? DescribeSchedule(*read.schedule) : "no schedule";
    EXPECT_NE(described.find(c.shows), std::string::npos) << described;
  }
  // The reason says where, as for any other file that is no property list.
  ScheduleRead unknown = ReadSchedule(xml("x-unknown", "a"));
  EXPECT_EQ(unknown.code(), ScheduleCode::kNotAPlist);
  EXPECT_NE(unknown.reason().find("encoding at line 1, column"),
            std::string::npos)
      << unknown.reason();
}

}  // namespace
}  // namespace sh
