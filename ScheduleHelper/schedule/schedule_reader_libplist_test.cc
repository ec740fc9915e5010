// The reader against libplist, file by file: the shared property-list
// corpus, the fuzz seeds, and a few hundred schedules written by plistlib.
// Where libplist reads a file, the reader must give the same jobs, times,
// arguments and environment; where it does not, the reader must give no
// schedule. Every exception stands in one table with its reason.
// XML text that libplist reads otherwise than XML 1.0 says (line ends,
// declared encodings, UTF-16) is checked against plistlib instead.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "schedule/schedule_reader.h"
#include "testing/fake_env.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// Where the two readers part, and why. `name` is the end of a file's path.
struct Difference {
  const char* name;
  const char* reason;
};
constexpr Difference kDifferences[] = {
    // A NUL byte is data to the reader; libplist cuts ASCII strings and
    // every key at the first one, so a shortened argument could run.
    {"/nul-", "a NUL kept: libplist cuts strings and keys at a NUL"},
    // libplist aborts on a key holding NUL: not handed to it at all.
    {"/nul_and_kinds.bplist", "a NUL in keys: libplist aborts"},
    // Not XML: control characters, a broken attribute or DOCTYPE.
    // libplist reads past them to a dictionary without Jobs; the reader
    // finds no schedule. Nothing runs either way.
    {"/s10.plist", "not XML (a broken attribute); no Jobs either way"},
    {"/s08.plist", "not XML (text after the end); no Jobs either way"},
    {"/clusterfuzz-testcase-6043836860071936",
     "not XML (control characters); no Jobs either way"},
    {"/crash-94276cf69a50e78dd6cdf079c208cb80f357cd33",
     "not XML (markup inside an attribute); no Jobs either way"},
    {"/clusterfuzz-testcase-4634751103139840",
     "not XML (a broken DOCTYPE name); no Jobs either way"},
    {"/leak-47b0a9f21d3affab6cfc898e5140bb53265ada07",
     "not XML (a declaration inside the DOCTYPE); no Jobs either way"},
};

const char* ListedDifference(const std::string& path) {
  for (const Difference& d : kDifferences) {
    if (path.find(d.name) != std::string::npos) return d.reason;
  }
  return nullptr;
}

void CollectFiles(const std::string& folder, std::vector<std::string>* out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "README.md") continue;
    const std::string path = folder + "/" + name;
    if (entry->d_type == DT_DIR) {
      CollectFiles(path, out);
    } else {
      out->push_back(path);
    }
  }
  closedir(dir);
  std::sort(out->begin(), out->end());
}

struct Tally {
  int agree = 0, neither = 0, listed = 0;
};

void Compare(const std::vector<std::string>& files, Tally* tally) {
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    const char* listed = ListedDifference(path);
    if (listed != nullptr &&
        std::string(listed).find("aborts") != std::string::npos) {
      ++tally->listed;
      continue;
    }
    ScheduleRead read = ReadSchedule(bytes);
    std::optional<std::string> ours;
    if (read.schedule) ours = DescribeSchedule(*read.schedule);
    const std::optional<std::string> theirs = DescribeWithLibplist(bytes);
    if (ours == theirs) {
      ++(ours ? tally->agree : tally->neither);
      continue;
    }
    if (listed != nullptr) {
      ++tally->listed;
      continue;
    }
    ADD_FAILURE() << "the reader: " << (ours ? *ours : "no schedule (")
                  << (ours ? "" : read.reason() + ")")
                  << "\nlibplist: " << theirs.value_or("no schedule");
  }
}

TEST(ScheduleReaderLibplistTest, SharedCorpusAndSeeds) {
  std::vector<std::string> files;
  CollectFiles(std::string(SH_SOURCE_DIR) + "/fuzz/seeds/schedule", &files);
  ASSERT_FALSE(files.empty());
  const std::string corpus =
      std::string(SH_SOURCE_DIR) + "/../shared/corpus/plist";
  CollectFiles(corpus, &files);
  Tally tally;
  Compare(files, &tally);
  printf("%zu files: %d read alike, %d read by neither, %d listed\n",
         files.size(), tally.agree, tally.neither, tally.listed);
  if (files.size() < 50) GTEST_SKIP() << "no shared corpus at " << corpus;
}

TEST(ScheduleReaderLibplistTest, SchedulesWrittenByPlistlib) {
  TempDir dir;
  const std::string folder = dir.path() + "/plists";
  // Every plain job key of the table goes into the schedules.
  std::string plain_keys;
  for (const KeyRow& row : kScheduleKeys) {
    if (!IsPlainJobKey(row.key)) continue;
    if (!plain_keys.empty()) plain_keys += ",";
    plain_keys += std::string(row.name) +
                  (row.shape == KeyShape::kString ? ":string" : ":array");
  }
  ASSERT_EQ(system(("python3 " + std::string(SH_SOURCE_DIR) +
                    "/ScheduleHelper/testing/make_plists.py '" + folder +
                    "' 400 20261216 '" + plain_keys + "'")
                       .c_str()),
            0);
  std::vector<std::string> files;
  CollectFiles(folder, &files);
  ASSERT_GE(files.size(), 380u);
  Tally tally;
  Compare(files, &tally);
  printf("%zu files: %d read alike, %d read by neither, %d listed\n",
         files.size(), tally.agree, tally.neither, tally.listed);
  // Most files are schedules, and most of them agree to the byte.
  EXPECT_GE(tally.agree, 300);
}

// An XML schedule of one job and one `oci` entry, each text given as it
// stands in the file (markup in UTF-8, texts in the file's encoding).
std::string XmlOf(const std::string& declaration, const std::string& key,
                  const std::string& time, const std::string& argument,
                  const std::string& oci_value) {
  return declaration +
         "<plist version=\"1.0\"><dict>\r\n<key>Jobs</key><dict><key>" + key +
         "</key><dict><key>time</key><string>" + time +
         "</string><key>command</key><array><string>" + argument +
         "</string><string>b</string></array></dict></dict>\r\n"
         "<key>oci</key><dict><key>V</key><string>" +
         oci_value + "</string></dict></dict></plist>\r\n";
}

// `text` (ASCII, or UTF-8 up to U+FFFF and pairs written as \u escapes
// beforehand) as UTF-16 with a byte-order mark.
std::string Utf16(const std::u16string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

const std::u16string kUtf16Schedule =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    u"<plist version=\"1.0\"><dict><key>Jobs</key><dict>"
    u"<key>caf\u00E9 \U0001F600</key><dict><key>time</key>"
    u"<string>* *\r\n* * *</string><key>command</key><array>"
    u"<string>\u20AC &amp; \u00FF</string></array></dict></dict>"
    u"<key>oci</key><dict><key>V</key><string>\u0416</string></dict>"
    u"</dict></plist>";

// Files whose texts differ from the file's bytes, with plistlib's reading
// as the reference: the reader must read each as plistlib does (and as no
// schedule where plistlib reads none), and the description must hold
// `shows` (so that the case tests what it says).
TEST(ScheduleReaderLibplistTest, XmlTextAsPlistlibReadsIt) {
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* shows;
  } cases[] = {
      {"crlf", XmlOf(utf8, "a\r\nb", "* *\r\n* * *", "x\r\ny\r\n", "1\r\n2"),
       "job \"a\\x0Ab\" time \"* *\\x0A* * *\" command [\"x\\x0Ay\\x0A\", "
       "\"b\"]\nenvironment [\"V=1\\x0A2\"]"},
      {"cr_alone", XmlOf(utf8, "a\rb", "* *\r* * *", "\rx\r", "\r"),
       "job \"a\\x0Ab\" time \"* *\\x0A* * *\" command [\"\\x0Ax\\x0A\", "
       "\"b\"]\nenvironment [\"V=\\x0A\"]"},
      {"cr_in_cdata_and_as_reference",
       XmlOf(utf8, "k", "<![CDATA[*\r\n*]]> * * *", "&#13;\r<![CDATA[\r]]>",
             "&#xD;&#10;"),
       "time \"*\\x0A* * * *\" command [\"\\x0D\\x0A\\x0A\", \"b\"]\n"
       "environment [\"V=\\x0D\\x0A\"]"},
      {"crlf_after_a_utf8_mark",
       "\xEF\xBB\xBF" + XmlOf(utf8, "k", "*\r\n*", "\xC3\xA9\r\n", "v"),
       "command [\"\\xC3\\xA9\\x0A\""},
      {"iso_8859_1",
       XmlOf("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "caf\xE9",
             "\xA0* * * *", "\xFF\x80", "\xE9"),
       "job \"caf\\xC3\\xA9\" time \"\\xC2\\xA0* * * *\" command "
       "[\"\\xC3\\xBF\\xC2\\x80\", \"b\"]\nenvironment [\"V=\\xC3\\xA9\"]"},
      {"latin_1_by_another_name",
       XmlOf("<?xml version=\"1.0\" encoding=\"latin-1\"?>\n", "caf\xE9", "*",
             "\xFF", "v"),
       "job \"caf\\xC3\\xA9\" time \"*\" command [\"\\xC3\\xBF\""},
      {"windows_1252",
       XmlOf("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", "caf\xE9",
             "*", "\x80 \x99 \x9F", "\x8A"),
       "job \"caf\\xC3\\xA9\" time \"*\" command [\"\\xE2\\x82\\xAC "
       "\\xE2\\x84\\xA2 \\xC5\\xB8\", \"b\"]\nenvironment [\"V=\\xC5\\xA0\"]"},
      {"windows_1252_undefined_byte",
       XmlOf("<?xml version=\"1.0\" encoding=\"cp1252\"?>\n", "k", "*", "\x81",
             "v"),
       "no schedule"},
      {"us_ascii",
       XmlOf("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n", "k", "*\r\n*",
             "&#233;", "v"),
       "command [\"\\xC3\\xA9\", \"b\"]"},
      {"utf8_declared_but_not_utf8", XmlOf(utf8, "k", "*", "\xFF\xFE", "v"),
       "no schedule"},
      {"utf16_little_endian", Utf16(kUtf16Schedule, false),
       "job \"caf\\xC3\\xA9 \\xF0\\x9F\\x98\\x80\" time \"* *\\x0A* * *\" "
       "command [\"\\xE2\\x82\\xAC & \\xC3\\xBF\"]\n"
       "environment [\"V=\\xD0\\x96\"]"},
      {"utf16_big_endian", Utf16(kUtf16Schedule, true),
       "command [\"\\xE2\\x82\\xAC & \\xC3\\xBF\"]"},
  };
  TempDir dir;
  std::string paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = dir.path() + "/" + cases[i].name + ".plist";
    WriteFileBytes(path, cases[i].bytes);
    paths += " '" + path + "'";
  }
  // plistlib reads each file and writes what it read as a binary list,
  // which libplist reads as plistlib meant it.
  const std::string script = dir.WriteFile(
      "rewrite.py",
      "import plistlib, sys\n"
      "for path in sys.argv[1:]:\n"
      "    try:\n"
      "        with open(path, 'rb') as f: value = plistlib.load(f)\n"
      "    except Exception: continue\n"
      "    with open(path + '.bplist', 'wb') as f:\n"
      "        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY,"
      " sort_keys=False)\n");
  ASSERT_EQ(system(("python3 '" + script + "'" + paths).c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rewritten = dir.path() + "/" + c.name + ".plist.bplist";
    std::optional<std::string> theirs;
    if (access(rewritten.c_str(), F_OK) == 0) {
      theirs = DescribeWithLibplist(ReadFileBytes(rewritten));
      ASSERT_TRUE(theirs);
    }
    ScheduleRead read = ReadSchedule(c.bytes);
    std::optional<std::string> ours;
    if (read.schedule) ours = DescribeSchedule(*read.schedule);
    EXPECT_EQ(ours.value_or("no schedule: " + read.reason()),
              theirs.value_or("no schedule: " + read.reason()));
    EXPECT_NE(theirs.value_or("no schedule").find(c.shows), std::string::npos)
        << theirs.value_or("no schedule");
  }
}

}  // namespace
}  // namespace sh
