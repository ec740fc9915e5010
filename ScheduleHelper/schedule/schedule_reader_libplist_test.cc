// The reader against libplist, file by file: the project's own corpus
// (testing/make_corpus.py), the fuzz seeds, a corpus from elsewhere when the
// build names one (SH_PLIST_CORPUS), and a few hundred schedules written by
// plistlib.
// Where libplist reads a file, the reader must give the same jobs, times,
// arguments and environment; where it does not, the reader must give no
// schedule. Every exception stands in one table with its reason.
// XML text that libplist reads otherwise than XML 1.0 says (line ends,
// declared encodings, UTF-16) is checked against plistlib instead, beside
// the XML reader; so are the plistlib schedules in other encodings.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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
    // The project's own text that is not XML (make_corpus.py).
    {"/notxml-", "not XML; no Jobs either way"},
    // A processing instruction among the plist's elements: libplist skips
    // it and reads the jobs; the reader refuses the file, and nothing runs.
    {"/pi_in_dict.plist", "a processing instruction: the reader refuses"},
    // A NUL byte is data to the reader; libplist cuts ASCII strings and
    // every key at the first one, so a shortened argument could run.
    {"/nul-", "a NUL kept: libplist cuts strings and keys at a NUL"},
    // libplist aborts on a key holding NUL: not handed to it at all.
    {"/nul_and_kinds.bplist", "a NUL in keys: libplist aborts"},
    // The corpus of libplist and go-plist, when the build names it.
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
    // What plistlib read from the file beside it (see Compare).
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ref") == 0) {
      continue;
    }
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
  int encoded = 0;  // read alike in another encoding than UTF-8
};

void Compare(const std::vector<std::string>& files, Tally* tally,
             const KeyTable& keys = KeyTable::Helper()) {
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    const char* listed = ListedDifference(path);
    if (listed != nullptr &&
        std::string(listed).find("aborts") != std::string::npos) {
      ++tally->listed;
      continue;
    }
    ReaderLimits limits;
    limits.keys = &keys;
    ScheduleRead read = ReadSchedule(bytes, limits);
    std::optional<std::string> ours;
    if (read.schedule) ours = DescribeSchedule(*read.schedule);
    // A file in an encoding libplist does not read is compared with what
    // plistlib read from it, written as a binary list (empty: nothing).
    std::optional<std::string> theirs;
    const std::string reference = path + ".ref";
    if (access(reference.c_str(), F_OK) == 0) {
      const std::string ref_bytes = ReadFileBytes(reference);
      if (!ref_bytes.empty()) theirs = DescribeWithLibplist(ref_bytes, keys);
    } else {
      theirs = DescribeWithLibplist(bytes, keys);
    }
    if (ours == theirs) {
      ++(ours ? tally->agree : tally->neither);
      if (ours && path.find("/enc-") != std::string::npos) ++tally->encoded;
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

TEST(ScheduleReaderLibplistTest, CorpusAndSeeds) {
  TempDir dir;
  const std::string corpus = dir.path() + "/corpus";
  ASSERT_EQ(system(("python3 " + std::string(SH_SOURCE_DIR) +
                    "/ScheduleHelper/testing/make_corpus.py '" + corpus + "'")
                       .c_str()),
            0);
  std::vector<std::string> files;
  CollectFiles(corpus, &files);
  ASSERT_GE(files.size(), 60u) << "the corpus was not written: " << corpus;
  const size_t own = files.size();
  CollectFiles(std::string(SH_SOURCE_DIR) + "/fuzz/seeds/schedule", &files);
  ASSERT_GT(files.size(), own) << "no fuzz seeds";
  const std::string extra = SH_PLIST_CORPUS;
  if (!extra.empty()) {
    const size_t before = files.size();
    CollectFiles(extra, &files);
    ASSERT_GT(files.size(), before)
        << "SH_PLIST_CORPUS names " << extra << ", which holds no file";
  }
  Tally tally;
  Compare(files, &tally);
  printf("%zu files: %d read alike, %d read by neither, %d listed\n",
         files.size(), tally.agree, tally.neither, tally.listed);
  // Most of the project's own files are schedules both read.
  EXPECT_GE(tally.agree, 30);
}

// The corpus's files that give each key of a table of every shape values
// of every kind.
TEST(ScheduleReaderLibplistTest, CorpusKeysOfEveryShape) {
  TempDir dir;
  const std::string corpus = dir.path() + "/corpus";
  ASSERT_EQ(system(("python3 " + std::string(SH_SOURCE_DIR) +
                    "/ScheduleHelper/testing/make_corpus.py '" + corpus +
                    "' '" + PlainKeysArgument(EveryShapeKeys()) + "'")
                       .c_str()),
            0);
  std::vector<std::string> files;
  CollectFiles(corpus, &files);
  std::erase_if(files, [](const std::string& path) {
    return path.find("/keys-") == std::string::npos;
  });
  // Five keys, 21 values each in both formats, four integers only XML has.
  ASSERT_EQ(files.size(), 5u * (21 * 2 + 4));
  Tally tally;
  Compare(files, &tally, EveryShapeKeys());
  EXPECT_EQ(tally.agree, static_cast<int>(files.size()));
}

// Random schedules plistlib wrote, whose entries hold the plain job keys of
// `keys` now and then, mostly of their shapes.
void ComparePlistlibSchedules(const KeyTable& keys, int seed) {
  TempDir dir;
  const std::string folder = dir.path() + "/plists";
  ASSERT_EQ(
      system(("python3 " + std::string(SH_SOURCE_DIR) +
              "/ScheduleHelper/testing/make_plists.py '" + folder + "' 400 " +
              std::to_string(seed) + " '" + PlainKeysArgument(keys) + "'")
                 .c_str()),
      0);
  std::vector<std::string> files;
  CollectFiles(folder, &files);
  ASSERT_GE(files.size(), 380u);
  Tally tally;
  Compare(files, &tally, keys);
  printf("%zu files: %d read alike, %d read by neither, %d listed\n",
         files.size(), tally.agree, tally.neither, tally.listed);
  // Most files are schedules, and most of them agree to the byte; a
  // quarter of the XML ones are in other encodings.
  EXPECT_GE(tally.agree, 300);
  EXPECT_GE(tally.encoded, 60);
}

TEST(ScheduleReaderLibplistTest, SchedulesWrittenByPlistlib) {
  // Every plain job key of the helper's table goes into the schedules.
  ComparePlistlibSchedules(KeyTable::Helper(), 20261216);
}

TEST(ScheduleReaderLibplistTest, KeysOfEveryShapeWrittenByPlistlib) {
  ComparePlistlibSchedules(EveryShapeKeys(), 20261217);
}

}  // namespace
}  // namespace sh
