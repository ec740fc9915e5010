// What a read costs, counted rather than timed: the pieces between two
// questions about a stop, the bytes the XML parser scans per byte of the
// file, and the heap a schedule keeps of a file whose references repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/schedule_reader.h"
#include "testing/binary_plist.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

using Code = ScheduleCode;

// `jobs` jobs due every minute, as XML and as a binary file.
std::string XmlJobs(int jobs) {
  std::string body = "<dict><key>Jobs</key><dict>";
  for (int i = 0; i < jobs; ++i) {
    body += "<key>job-" + std::to_string(100000 + i) +
            "</key><dict><key>time</key><string>* * * * *</string>"
            "<key>command</key><array><string>--run</string></array></dict>";
  }
  return XmlPlist(body + "</dict></dict>");
}
std::string BinaryJobs(int jobs) {
  BinaryPlist b;
  const uint64_t time = b.Ascii("time"), command = b.Ascii("command");
  const uint64_t every = b.Ascii("* * * * *"), run = b.Ascii("--run");
  std::vector<uint64_t> keys, entries;
  for (int i = 0; i < jobs; ++i) {
    keys.push_back(b.Ascii("job-" + std::to_string(100000 + i)));
    entries.push_back(b.Dict({time, command}, {every, b.Array({run})}));
  }
  return b.Build(b.Dict({b.Ascii("Jobs")}, {b.Dict(keys, entries)}));
}

struct Form {
  const char* name;
  std::string bytes;
};

// A read asks whether to stop before its first piece and then once every
// N pieces: told to stop at the K-th question, it has read at most
// (K - 1) * N + 1 pieces; never told, it asks once per N pieces read.
TEST(ReaderPiecesTest, AStopIsAskedEveryNPiecesAndEndsTheRead) {
  const Form forms[] = {{"xml", XmlJobs(4000)}, {"binary", BinaryJobs(4000)}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    for (uint32_t every : {1u, 3u, 10u}) {
      for (uint64_t stop_at : {1u, 2u, 5u}) {
        SCOPED_TRACE("every " + std::to_string(every) + ", stop at " +
                     std::to_string(stop_at));
        ReadCounts counts;
        ReaderLimits limits;
        limits.pieces_per_check = every;
        limits.counts = &counts;
        uint64_t asked = 0;
        limits.stop = [&] { return ++asked == stop_at; };
        const ScheduleRead read = ReadSchedule(form.bytes, limits);
        EXPECT_FALSE(read.schedule);
        EXPECT_EQ(read.code(), Code::kStopped);
        EXPECT_FALSE(read.refused());  // nothing to say in the log
        EXPECT_EQ(asked, stop_at);
        EXPECT_EQ(counts.stop_checks, stop_at);
        EXPECT_EQ(counts.pieces, (stop_at - 1) * every + 1);
      }
      ReadCounts counts;
      ReaderLimits limits;
      limits.pieces_per_check = every;
      limits.counts = &counts;
      limits.stop = [] { return false; };
      const ScheduleRead read = ReadSchedule(form.bytes, limits);
      ASSERT_TRUE(read.schedule) << read.reason();
      EXPECT_EQ(read.schedule->jobs().size(), 4000u);
      EXPECT_GT(counts.pieces, 10u);
      EXPECT_EQ(counts.stop_checks, (counts.pieces + every - 1) / every);
    }
  }
}

// Without a stop to ask, the reader's own interval: an XML piece is at
// most 8 KiB unless a token is pending, a binary piece one reference.
TEST(ReaderPiecesTest, TheReadersOwnIntervalBoundsTheWorkBetweenQuestions) {
  const std::string xml = XmlJobs(20000);
  const std::string binary = BinaryJobs(20000);
  for (const std::string* bytes : {&xml, &binary}) {
    const bool is_xml = bytes == &xml;
    SCOPED_TRACE(is_xml ? "xml" : "binary");
    ReadCounts counts;
    ReaderLimits limits;
    limits.counts = &counts;
    limits.stop = [] { return false; };
    ASSERT_TRUE(ReadSchedule(*bytes, limits).schedule);
    const uint64_t every =
        is_xml ? kXmlPiecesPerStopCheck : kBinaryPiecesPerStopCheck;
    EXPECT_EQ(counts.stop_checks, (counts.pieces + every - 1) / every);
    if (is_xml) {
      EXPECT_EQ(counts.pieces, (bytes->size() + (8 << 10) - 1) / (8 << 10));
      // Each byte once, and again the few of an element a piece cut.
      EXPECT_GE(counts.scanned_bytes, bytes->size());
      EXPECT_LE(counts.scanned_bytes, bytes->size() + counts.pieces * 256);
    } else {
      // Every reference once (the root's two, two per job in the table,
      // four per entry, one per command), each job once more when its
      // values are read, and the root's key again when `oci` is looked for.
      EXPECT_EQ(counts.pieces, 2u + 20000 * (2 + 4 + 1) + 20000 + 1);
    }
  }
}

// One token as large as the file (a comment, an attribute value) is scanned
// a few times over, not once per piece: the parser is handed pieces as
// long as what is pending.
TEST(ReaderPiecesTest, ATokenAsLargeAsTheFileIsScannedAFewTimes) {
  const std::string jobs =
      "<key>Jobs</key><dict><key>big</key><dict><key>time</key>"
      "<string>* * * * *</string><key>command</key><array>"
      "<string>big</string></array></dict></dict>";
  for (size_t mib : {4, 16}) {
    const std::string comment = "<?xml version=\"1.0\"?>\n<plist><dict><!--" +
                                std::string(mib << 20, 'x') + "-->" + jobs +
                                "</dict></plist>\n";
    const std::string attribute = "<?xml version=\"1.0\"?>\n<plist version=\"" +
                                  std::string(mib << 20, '1') + "\"><dict>" +
                                  jobs + "</dict></plist>\n";
    for (const std::string* bytes : {&comment, &attribute}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB " +
                   (bytes == &comment ? "comment" : "attribute"));
      ReadCounts counts;
      ReaderLimits limits;
      limits.counts = &counts;
      limits.stop = [] { return false; };
      const ScheduleRead read = ReadSchedule(*bytes, limits);
      ASSERT_TRUE(read.schedule) << read.reason();
      EXPECT_EQ(read.schedule->jobs().size(), 1u);
      // Pieces double while the token is pending: about 2 bytes scanned a
      // byte (one piece per 8 KiB, each scanning all that is pending,
      // would be mib * 64 times the file).
      EXPECT_LE(counts.scanned_bytes, 3 * bytes->size());
      EXPECT_LE(counts.pieces, 40u);
    }
  }
}

// A binary file's references count toward its values even where they all
// name one object, and the schedule keeps a key met many times once.
TEST(ReaderPiecesTest, BinaryReferencesCountAndRepeatsAreKeptOnce) {
  BinaryPlist b;
  const std::string long_key(200, 'k');
  const uint64_t key = b.Ascii(long_key);
  const uint64_t job = b.Dict({b.Ascii("time"), b.Ascii("command")},
                              {b.Ascii("* * * * *"), b.Array({key})});
  const std::vector<uint64_t> keys(5000, key), entries(5000, job);
  const std::string bytes =
      b.Build(b.Dict({b.Ascii("Jobs")}, {b.Dict(keys, entries)}));
  // Seven objects, 10,008 values: the root, its two references, the
  // table's 10,000, the entry's four and the command's one.
  ReaderLimits limits;
  limits.values = 10007;
  ScheduleRead read = ReadSchedule(bytes, limits);
  EXPECT_EQ(read.code(), Code::kTooManyValues);
  EXPECT_EQ(read.reason(), "more than 10007 values");
  limits.values = 10008;
  read = ReadSchedule(bytes, limits);
  ASSERT_TRUE(read.schedule) << read.reason();
  ASSERT_EQ(read.schedule->jobs().size(), 1u);
  const Job& only = read.schedule->jobs()[0];
  EXPECT_EQ(read.schedule->Key(only), long_key);
  EXPECT_EQ(read.schedule->Arguments(only), std::vector<std::string>{long_key});
  // The key's text once, not once per reference.
  EXPECT_LT(read.schedule->HeapBytes(), 2 * long_key.size() + 512);

  // The same in XML: each key is a text of its own, the job one.
  std::string xml = "<dict><key>Jobs</key><dict>";
  for (int i = 0; i < 5000; ++i) {
    xml += "<key>" + long_key + "</key><dict><key>command</key><array>" +
           "<string>a</string></array></dict>";
  }
  read = ReadSchedule(XmlPlist(xml + "</dict></dict>"));
  ASSERT_TRUE(read.schedule) << read.reason();
  ASSERT_EQ(read.schedule->jobs().size(), 1u);
  // The key's text once (not 5,000 times, a megabyte).
  EXPECT_LT(read.schedule->HeapBytes(), 64u << 10);
}

}  // namespace
}  // namespace sh
