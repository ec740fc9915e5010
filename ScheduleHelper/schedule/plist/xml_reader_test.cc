// The XML reader: XML text read as libplist reads it, what is no schedule
// in XML, and texts in other encodings read as plistlib reads them.
#include "schedule/plist/xml_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

#include "schedule/schedule_reader.h"
#include "testing/plist_writer.h"
#include "testing/schedule_oracle.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

using namespace std::string_literals;
using Code = ScheduleCode;

// A schedule of one job "j" whose time is `time_xml` (a value element).
std::string OneJob(const std::string& time_xml,
                   const std::string& command_xml = "<array/>") {
  return XmlPlist(
      "<dict><key>Jobs</key><dict><key>j</key><dict><key>time</key>" +
      time_xml + "<key>command</key>" + command_xml + "</dict></dict></dict>");
}

// XML as libplist reads it, case by case, with the reader's own result.
// Line ends are read as XML has them read, which libplist does not.
TEST(XmlReaderTest, XmlTextIsReadAsLibplistReadsIt) {
  struct Case {
    const char* name;
    std::string time;      // the time element
    std::string expected;  // the time as read
    bool as_libplist = true;
  } cases[] = {
      {"entities", "<string>&lt;&amp;&gt;&quot;&apos;</string>", "<&>\"'"},
      {"character_references", "<string>&#42; &#x2a; &#233;</string>",
       "* * \xC3\xA9"},
      {"cdata", "<string><![CDATA[* <b> &amp;]]></string>", "* <b> &amp;"},
      {"comment_inside", "<string>* *<!-- x --> *</string>", "* * *"},
      {"empty_element", "<string/>", ""},
      {"empty_pair", "<string></string>", ""},
      {"whitespace_kept", "<string>  * *\t*\n* *  </string>",
       "  * *\t*\n* *  "},
      {"line_ends_read_as_newlines", "<string>* *\r\n*\r* *\n</string>",
       "* *\n*\n* *\n", false},
      {"carriage_return_as_reference", "<string>* *&#13;\n* * *</string>",
       "* *\r\n* * *"},
      {"non_ascii_utf8", "<string>\xC3\xA9 *</string>", "\xC3\xA9 *"},
      // Tokens many pieces long, then text that a span may hold again.
      {"long_comment_inside",
       "<string>*<!--" + std::string(100000, 'x') + "-->*\r\n" +
           std::string(30000, ' ') + "</string>",
       "**\n" + std::string(30000, ' '), false},
      {"long_cdata",
       "<string><![CDATA[" + std::string(100000, '<') + "]]>*</string>",
       std::string(100000, '<') + "*"},
      // Long, with a reference inside.
      {"long_with_a_reference",
       "<string>" + std::string(20000, '*') + "&amp;" +
           std::string(20000, ' ') + "</string>",
       std::string(20000, '*') + "&" + std::string(20000, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = OneJob(c.time);
    ScheduleRead read = ReadSchedule(bytes);
    ASSERT_TRUE(read.schedule) << read.reason();
    ASSERT_EQ(read.schedule->jobs().size(), 1u);
    EXPECT_EQ(read.schedule->TimeSpec(read.schedule->jobs()[0]), c.expected);
    std::optional<std::string> theirs = DescribeWithLibplist(bytes);
    if (c.as_libplist) {
      ASSERT_TRUE(theirs);
      EXPECT_EQ(DescribeSchedule(*read.schedule), *theirs);
    }
  }
}

TEST(XmlReaderTest, ValuesOfEveryKindAndNestedContainersAreSkipped) {
  const std::string bytes = XmlPlist(
      "<dict><key>x</key><array><dict><key>Jobs</key><string/></dict>"
      "<integer>-5</integer><real>1.5</real><date>2026-01-01T00:00:00Z</date>"
      "<data>AAEC</data><true/><false/></array>"
      "<key>Jobs</key><dict><key>j</key><dict><key>n</key><dict><key>time"
      "</key><string>nested</string></dict><key>time</key><string>* * * * *"
      "</string><key>command</key><array><string>a</string></array></dict>"
      "</dict></dict>");
  const std::string expected =
      "jobs\njob \"j\" time \"* * * * *\" command [\"a\"]\n"
      "environment inherited\n";
  EXPECT_EQ(Describe(bytes), expected);
  EXPECT_EQ(DescribeWithLibplist(bytes), expected);
}

TEST(XmlReaderTest, WhatIsNoScheduleInXml) {
  const std::string good = OneJob("<string>* * * * *</string>");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Code> code;  // nullopt: a schedule
  } cases[] = {
      {"byte_order_mark", "\xEF\xBB\xBF" + good, std::nullopt},
      // XML's own rule; libplist passes such bytes on as they are.
      {"bytes_beyond_utf8", OneJob("<string>\xFF\xFE *</string>"),
       Code::kNotAPlist},
      {"comment_after_the_end", good + "<!-- x -->\n", std::nullopt},
      // Stricter than libplist, which reads past junk after a container.
      {"text_after_the_end", good + "junk", Code::kNotAPlist},
      {"text_between_values", XmlPlist("<dict>x<key>a</key><true/></dict>"),
       Code::kNotAPlist},
      {"processing_instruction", XmlPlist("<?x y?><dict/>"), Code::kNotAPlist},
      {"no_end", good.substr(0, good.find("</plist>")), Code::kNotAPlist},
      {"root_array", XmlPlist("<array/>"), Code::kRootNotDictionary},
      {"no_plist_element", "<dict></dict>", Code::kNotAPlist},
      {"two_root_values", XmlPlist("<dict/><dict/>"), Code::kNotAPlist},
      {"unknown_element", OneJob("<time>1</time>"), Code::kNotAPlist},
      {"key_without_value", XmlPlist("<dict><key>Jobs</key></dict>"),
       Code::kNotAPlist},
      {"entity_declared",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"x\">]>"
       "<plist><dict><key>&a;</key><string/></dict></plist>",
       Code::kNotAPlist},
      {"nul_byte", OneJob("<string>*\0*</string>"s), Code::kNotAPlist},
      {"empty", "", Code::kNotAPlist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleRead read = ReadSchedule(c.bytes);
    EXPECT_EQ(read.schedule.has_value(), !c.code) << read.reason();
    if (c.code) {
      EXPECT_EQ(read.code(), *c.code) << read.reason();
    }
  }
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
TEST(XmlReaderPlistlibTest, XmlTextAsPlistlibReadsIt) {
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
