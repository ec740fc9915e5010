#include "platform/plist_guard.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/plist.h"
#include "testing/binary_plist.h"

namespace sh {
namespace {

using namespace std::string_literals;

// Runs Python's plistlib on `expression`; the bytes it writes.
std::string PythonPlist(const std::string& expression, bool binary) {
  setenv("SH_PLIST_EXPRESSION", expression.c_str(), 1);
  std::string command =
      "python3 -c 'import os, plistlib, sys; sys.stdout.buffer.write("
      "plistlib.dumps(eval(os.environ[\"SH_PLIST_EXPRESSION\"])" +
      std::string(binary ? ", fmt=plistlib.FMT_BINARY" : "") + "))'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

bool Refused(const std::string& bytes, std::string* error = nullptr) {
  std::string rewritten;
  std::string reason;
  bool refused = !GuardPlistBytes(bytes, &rewritten, &reason).has_value();
  if (error != nullptr) *error = reason;
  return refused;
}

std::string Nested(const std::string& open, const std::string& close,
                   int depth) {
  std::string out = "<?xml version=\"1.0\"?><plist>";
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out + "</plist>";
}

TEST(PlistGuardTest, XmlNestingIsBoundedWhereverTheClosesHide) {
  // <plist> is one level; kMaxPlistDepth - 1 arrays fit, one more does not.
  EXPECT_TRUE(Plist::Parse(Nested("<array>", "</array>", kMaxPlistDepth - 1)));
  std::string error;
  EXPECT_TRUE(Refused(Nested("<array>", "</array>", kMaxPlistDepth), &error));
  EXPECT_EQ(error, "property list nested too deeply");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<array>", "</array>"},
      {"<dict><key>k</key>", "</dict>"},
      {"<array ><!-- </array> -->", "</array>"},
      {"<array><![CDATA[</array>]]>", "</array>"},
      {"<array><?pi </array> ?>", "</array>"},
      {"<array a=\"</array>\">", "</array>"},
      {"<array a='/>'>", "</array>"},
      {"<ARRAY>", "</ARRAY>"},
      {"<array></dict>", "</array>"},
  };
  for (const auto& [open, close] : cases) {
    // A million levels take the parser's free down by stack overflow.
    EXPECT_TRUE(Refused(Nested(open, close, 1000000))) << open;
  }
}

TEST(PlistGuardTest, XmlEmptyContainersDoNotCountAsNesting) {
  std::string many = "<?xml version=\"1.0\"?><plist><array>";
  for (int i = 0; i < 5000; ++i) many += i % 2 ? "<array/>" : "<dict />";
  many += "</array></plist>";
  std::unique_ptr<Plist> plist = Plist::Parse(many);
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->root().array_size(), 5000u);
}

TEST(PlistGuardTest, ByteOrderMarkBeforeXmlIsDropped) {
  std::unique_ptr<Plist> plist = Plist::Parse(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><plist><dict><key>a</key>"
      "<string>b</string></dict></plist>");
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->root().Find("a").string_value(), "b");
}

TEST(PlistGuardTest, XmlWithNulByteIsRefused) {
  // The parser keeps the length of "x\0y" but not its bytes after the NUL.
  EXPECT_TRUE(Refused(
      "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x\0y</string>"
      "</dict></plist>"s));
  // It cuts keys at a NUL: "k\0z" would be read as "k".
  EXPECT_TRUE(Refused(
      "<?xml version=\"1.0\"?><plist><dict><key>k\0z</key><string>v</string>"
      "</dict></plist>"s));
  EXPECT_TRUE(Refused("<?xml version=\"1.0\"?><plist><dict\0>"s));
}

TEST(PlistGuardTest, SizeIsCapped) {
  std::string big = "<?xml version=\"1.0\"?><plist><string>";
  big.append(kMaxPlistBytes, 'x');
  big += "</string></plist>";
  std::string error;
  EXPECT_TRUE(Refused(big, &error));
  EXPECT_EQ(error, "property list too large");
}

TEST(PlistGuardTest, BinaryDeepNestingIsRefusedQuickly) {
  for (int depth : {kMaxPlistDepth + 1, 100000}) {
    BinaryPlist b(4);
    uint64_t inner = b.Array({});
    for (int i = 1; i < depth; ++i) inner = b.Array({inner});
    std::string error;
    EXPECT_TRUE(Refused(b.Build(inner), &error)) << depth;
    EXPECT_EQ(error, "property list nested too deeply");
  }
  BinaryPlist fits(4);
  uint64_t inner = fits.Array({});
  for (int i = 1; i < kMaxPlistDepth; ++i) inner = fits.Array({inner});
  EXPECT_TRUE(Plist::Parse(fits.Build(inner)));
}

TEST(PlistGuardTest, BinaryDepthCountsPathsThroughSharedObjects) {
  // A chain reached first from the root's first item (short path), then
  // again from the end of a second long chain: together too deep.
  BinaryPlist b(4);
  uint64_t chain = b.Array({});
  for (int i = 1; i < 300; ++i) chain = b.Array({chain});
  uint64_t other = chain;
  for (int i = 0; i < 300; ++i) other = b.Array({other});
  uint64_t root = b.Array({chain, other});
  EXPECT_TRUE(Refused(b.Build(root)));
}

TEST(PlistGuardTest, BinarySharedReferencesCountAtEveryUse) {
  // Each array refers twice to the next: 2^32 nodes once expanded, from a
  // file of a few hundred bytes.
  BinaryPlist b(1);
  uint64_t inner = b.Ascii("x");
  for (int i = 0; i < 32; ++i) inner = b.Array({inner, inner});
  std::string error;
  EXPECT_TRUE(Refused(b.Build(inner), &error));
  EXPECT_EQ(error, "property list too large when expanded");
  // Sharing as such is fine: 2^10 leaves.
  BinaryPlist small(1);
  inner = small.Ascii("x");
  for (int i = 0; i < 10; ++i) inner = small.Array({inner, inner});
  EXPECT_TRUE(Plist::Parse(small.Build(inner)));
}

TEST(PlistGuardTest, DamagedBinaryFilesAreRefused) {
  BinaryPlist b(1);
  uint64_t key = b.Ascii("a");
  uint64_t value = b.Ascii("b");
  uint64_t root = b.Dict({key}, {value});
  const std::string good = b.Build(root);
  ASSERT_FALSE(Refused(good));
  ASSERT_TRUE(Plist::Parse(good));

  std::vector<std::pair<std::string, std::string>> damaged;
  damaged.push_back({"truncated trailer", good.substr(0, good.size() - 5)});
  damaged.push_back({"only the magic", "bplist00"});
  std::string bad_root = good;
  bad_root[bad_root.size() - 9] = 9;  // root index past the objects
  damaged.push_back({"root out of range", bad_root});
  std::string bad_table = good;
  bad_table[bad_table.size() - 1] = '\x7F';  // table offset into the trailer
  damaged.push_back({"table offset", bad_table});
  std::string bad_offset = good;
  // First offset entry (8 bytes) points into the trailer.
  size_t table = good.size() - 32 - 3 * 8;
  bad_offset[table + 7] = static_cast<char>(good.size() - 2);
  damaged.push_back({"object offset", bad_offset});
  std::string zero_sizes = good;
  zero_sizes[zero_sizes.size() - 26] = 0;  // offset size 0
  damaged.push_back({"offset size 0", zero_sizes});
  std::string bad_ref = good;
  bad_ref[8 + 2 + 2 + 1] = 7;  // the dict's key ref
  damaged.push_back({"reference out of range", bad_ref});
  std::string long_string = good;
  long_string[8] = '\x5E';  // "a" claims 14 characters
  damaged.push_back({"string past its area", long_string});

  BinaryPlist loop(1);
  uint64_t self = loop.Reserve();
  loop.Set(self, BinaryPlist::Marker(0xA, 1) + loop.Refs({self}));
  damaged.push_back({"object refers to itself", loop.Build(self)});
  BinaryPlist pair(1);
  uint64_t first = pair.Reserve();
  uint64_t second = pair.Array({first});
  pair.Set(first, BinaryPlist::Marker(0xA, 1) + pair.Refs({second}));
  damaged.push_back({"two objects refer to each other", pair.Build(first)});

  for (const auto& [name, bytes] : damaged) {
    EXPECT_TRUE(Refused(bytes)) << name;
    EXPECT_FALSE(Plist::Parse(bytes)) << name;
  }
}

// The parser cuts ASCII-marked strings at a NUL; after the guard, a NUL is
// part of the value the helper sees, wherever plistlib put it.
TEST(PlistGuardTest, BinaryStringsKeepTheirNulBytes) {
  const std::string bytes = PythonPlist(
      "{'Jobs': {'j\\x00k': {'time': '* * * * *', 'command': ['a\\x00b', "
      "'\\u00e9\\x00z', 'plain']}}, 'oci': {'K\\x00Y': 'v', "
      "'\\u00e9K\\x00': 'a\\x00b', 'a\\x00b': 'w'}}",
      /*binary=*/true);
  ASSERT_FALSE(bytes.empty());
  std::unique_ptr<Plist> plist = Plist::Parse(bytes);
  ASSERT_TRUE(plist);
  PlistNode jobs = plist->root().Find("Jobs");
  ASSERT_EQ(jobs.dictionary_size(), 1u);
  std::vector<std::string> job_keys;
  jobs.ForEach(
      [&](std::string_view key, PlistNode) { job_keys.emplace_back(key); });
  EXPECT_EQ(job_keys, std::vector<std::string>{"j\0k"s});
  PlistNode job = jobs.Find("j\0k"s);
  PlistNode command = job.Find("command");
  ASSERT_EQ(command.array_size(), 3u);
  EXPECT_EQ(command.array_item(0).string_value(), "a\0b"s);
  EXPECT_EQ(command.array_item(1).string_value(), "\u00e9\0z"s);
  EXPECT_EQ(command.array_item(2).string_value(), "plain");
  EXPECT_EQ(job.Find("time").string_value(), "* * * * *");

  std::vector<std::pair<std::string, std::string>> oci;
  plist->root().Find("oci").ForEach([&](std::string_view k, PlistNode v) {
    oci.emplace_back(std::string(k), std::string(v.string_value().value()));
  });
  std::sort(oci.begin(), oci.end());
  std::vector<std::pair<std::string, std::string>> expected = {
      {"K\0Y"s, "v"}, {"a\0b"s, "w"}, {"\u00e9K\0"s, "a\0b"s}};
  EXPECT_EQ(oci, expected);
  // A key with a NUL is never taken for the key its first part spells.
  EXPECT_TRUE(plist->root().Find("oci").Find("K").is_absent());
}

TEST(PlistGuardTest, KeyWithNulNeverMatchesItsPrefix) {
  // Without the guard the parser reads "time\0x" as "time"; with a UTF-16
  // key holding a NUL it aborts on an assertion when the key is read.
  BinaryPlist b(1);
  uint64_t time_key = b.Ascii("time\0x"s);
  uint64_t command_key = b.Utf16(u"command\0"s);
  uint64_t spec = b.Ascii("* * * * *");
  uint64_t arg = b.Ascii("a");
  uint64_t args = b.Array({arg});
  uint64_t job = b.Dict({time_key, command_key}, {spec, args});
  std::unique_ptr<Plist> plist = Plist::Parse(b.Build(job));
  ASSERT_TRUE(plist);
  EXPECT_TRUE(plist->root().Find("time").is_absent());
  EXPECT_TRUE(plist->root().Find("command").is_absent());
  std::vector<std::string> keys;
  plist->root().ForEach(
      [&](std::string_view key, PlistNode) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"time\0x"s, "command\0"s}));
}

TEST(PlistGuardTest, RestoreKeyNuls) {
  std::string storage;
  EXPECT_EQ(RestoreKeyNuls("plain", &storage), "plain");
  EXPECT_EQ(RestoreKeyNuls("a\xC0\x80", &storage), "a\0"s);
  EXPECT_EQ(RestoreKeyNuls("\xC0\x80\xC0\x80x\xC0", &storage), "\0\0x\xC0"s);
}

std::string ToXml(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::string out(xml == nullptr ? "" : xml, length);
  free(xml);
  return out;
}

// Every file of the shared corpus that the parser reads on its own must
// still be read through the guard, to the same tree.
TEST(PlistGuardTest, CorpusFilesTheParserReadsStillParse) {
  const std::filesystem::path corpus = std::filesystem::path(SH_SOURCE_DIR) /
                                       ".." / "shared" / "corpus" / "plist";
  if (!std::filesystem::is_directory(corpus)) {
    GTEST_SKIP() << "no corpus at " << corpus;
  }
  int files = 0, parsed = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    ++files;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    std::unique_ptr<Plist> guarded = Plist::Parse(bytes);
    if (raw == nullptr) continue;
    ++parsed;
    if (bytes.find('\0') != std::string::npos &&
        bytes.compare(0, 8, "bplist00") != 0) {
      // Fuzzer leftovers the parser happens to take; XML has no NUL.
      EXPECT_FALSE(guarded) << entry.path();
      plist_free(raw);
      continue;
    }
    EXPECT_TRUE(guarded) << entry.path();
    if (guarded) {
      std::string rewritten;
      auto input = GuardPlistBytes(bytes, &rewritten, nullptr);
      ASSERT_TRUE(input);
      plist_t copy = nullptr;
      plist_from_memory(input->data(), static_cast<uint32_t>(input->size()),
                        &copy);
      EXPECT_EQ(ToXml(raw), ToXml(copy)) << entry.path();
      plist_free(copy);
    }
    plist_free(raw);
  }
  EXPECT_GT(files, 50);
  EXPECT_GT(parsed, 40);
}

}  // namespace
}  // namespace sh
