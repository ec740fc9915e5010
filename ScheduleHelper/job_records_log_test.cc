// The state file as a log: what a pass writes grows with what changed, a
// torn batch is never trusted, and writing whole keeps every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "job_records.h"
#include "testing/fake_env.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

constexpr int64_t kMinuteMicros = 60 * 1000000LL;
constexpr int64_t kStart = 1797000000000000LL;  // a December 2026 instant

int ExitedWith(int status) { return status << 8; }

// Counts the bytes handed to the disk, by kind of write.
class CountingEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  Status AppendToFile(const std::string& path, uint64_t expected_size,
                      std::string_view bytes) override {
    appended += bytes.size();
    ++appends;
    return FakeEnv::AppendToFile(path, expected_size, bytes);
  }
  Status ReplacePrivateFile(const std::string& path,
                            std::string_view bytes) override {
    replaced += bytes.size();
    ++replaces;
    return FakeEnv::ReplacePrivateFile(path, bytes);
  }
  uint64_t written() const { return appended + replaced; }
  uint64_t appended = 0, replaced = 0;
  int appends = 0, replaces = 0;
};

class JobRecordsLogTest : public ::testing::Test {
 protected:
  JobRecordsLogTest() { env_.now_micros = kStart; }
  std::string Path() const { return dir_.At("ScheduleHelper.state"); }
  JobRecordSet OnFile(JobRecordsLayout* layout = nullptr) {
    Result<JobRecordSet> read = ParseJobRecords(ReadFileBytes(Path()), layout);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : JobRecordSet();
  }

  TempDir dir_;
  CountingEnv env_{dir_.path()};
};

// "job number 000042": every key as long as every other.
std::string KeyNumber(int i) {
  std::string digits = std::to_string(i);
  return "job number " + std::string(6 - digits.size(), '0') + digits;
}

TEST_F(JobRecordsLogTest, APassWritesWhatItChangedWhateverIsOnRecord) {
  std::vector<uint64_t> start_bytes, end_bytes;
  for (int keys : {100, 100000}) {
    SCOPED_TRACE(keys);
    JobRecords records(&env_, 4242);
    records.Load(Path() + std::to_string(keys));
    for (int i = 0; i < keys; ++i) {
      records.Started(KeyNumber(i), kStart - kMinuteMicros, 100 + i);
      records.Ended(KeyNumber(i), 100 + i, kStart, ExitedWith(0), 1);
    }
    ASSERT_TRUE(records.Save(kStart, nullptr));
    EXPECT_EQ(records.file_bytes(), records.compacted_bytes());
    env_.appended = env_.replaced = 0;
    env_.appends = env_.replaces = 0;
    records.Started(KeyNumber(7), kStart, 99999);
    ASSERT_TRUE(records.Save(kStart, nullptr));
    start_bytes.push_back(env_.written());
    records.Ended(KeyNumber(7), 99999, kStart + 1, ExitedWith(3), 1);
    ASSERT_TRUE(records.Save(kStart, nullptr));
    end_bytes.push_back(env_.written() - start_bytes.back());
    EXPECT_EQ(env_.replaces, 0);
    EXPECT_EQ(env_.appends, 2);
    EXPECT_EQ(records.file_bytes(), records.compacted_bytes() +
                                        start_bytes.back() + end_bytes.back());
  }
  // One record's batch, the same for a hundred keys on record as for a
  // hundred thousand.
  EXPECT_EQ(start_bytes[0], start_bytes[1]);
  EXPECT_EQ(end_bytes[0], end_bytes[1]);
  EXPECT_LE(start_bytes[0], 160u);
}

// One job every minute and a thousand others on record, for a day: what is
// written against what writing the whole file at every change would write.
TEST_F(JobRecordsLogTest, ADayOfOneJobAMinuteWritesAFractionOfWholeFiles) {
  JobRecords records(&env_, 4242);
  records.Load(Path());
  for (int i = 0; i < 1000; ++i) {
    records.Started(KeyNumber(i), kStart - 86400000000LL, 100 + i);
    records.Ended(KeyNumber(i), 100 + i, kStart - 86300000000LL, 0, 1);
  }
  records.Started("every minute", kStart - kMinuteMicros, 99);
  ASSERT_TRUE(records.Save(kStart, nullptr));
  env_.appended = env_.replaced = 0;
  uint64_t whole = 0;
  int compactions = 0;
  for (int minute = 0; minute < 24 * 60; ++minute) {
    const int64_t now = kStart + minute * kMinuteMicros;
    const long pid = 1000 + minute;
    records.Started("every minute", now, pid);
    const int replaces = env_.replaces;
    ASSERT_TRUE(records.Save(now, nullptr));
    whole += FormatJobRecords(records.records()).size();
    records.Ended("every minute", pid, now + 400000, 0, 400000);
    ASSERT_TRUE(records.Save(now + 1000000, nullptr));
    whole += FormatJobRecords(records.records()).size();
    compactions += env_.replaces - replaces;
    ASSERT_LE(records.file_bytes(),
              2 * std::max(records.compacted_bytes(), kMinJobLogBytes));
  }
  EXPECT_GE(compactions, 1);
  EXPECT_LE(env_.written() * 20, whole)
      << env_.written() << " bytes against " << whole;
  EXPECT_EQ(OnFile(), records.records());
}

TEST_F(JobRecordsLogTest, WritingWholeNowAndThenKeepsEveryRecord) {
  JobRecords records(&env_, 7);
  records.Load(Path());
  int compactions = 0;
  uint64_t compacted = 0;
  for (int pass = 0; pass < 3000; ++pass) {
    const std::string key = KeyNumber(pass % 40);
    if (pass % 3 == 0) {
      records.Missed(key, kStart / kMinuteMicros + pass);
    } else {
      records.Started(
          key, kStart + pass, 500 + pass,
          pass % 5 == 0 ? std::optional<int64_t>(pass) : std::nullopt);
      if (pass % 2 == 0) {
        records.Ended(key, 500 + pass, kStart + pass + 1, ExitedWith(pass % 7),
                      1);
      }
    }
    ASSERT_TRUE(records.Save(kStart + pass, nullptr));
    if (records.compacted_bytes() != compacted) {
      compacted = records.compacted_bytes();
      ++compactions;
    }
    if (pass % 97 == 0 || records.file_bytes() == compacted) {
      JobRecordsLayout layout;
      ASSERT_EQ(FormatJobRecords(OnFile(&layout)),
                FormatJobRecords(records.records()))
          << pass;
      EXPECT_EQ(layout.trusted_bytes, records.file_bytes());
    }
  }
  EXPECT_GE(compactions, 3);
  // A new helper reads it all back and goes on appending.
  JobRecords next(&env_, 8);
  next.Load(Path());
  JobRecordSet expected = records.records();
  for (auto& [key, record] : expected.jobs) {
    if (record.state == JobRunState::kRunning) {
      record.state = JobRunState::kUnknown;  // their helper is gone
    }
  }
  EXPECT_EQ(next.records().jobs, expected.jobs);
  const int replaces = env_.replaces;
  next.Started("new", kStart, 1);
  ASSERT_TRUE(next.Save(kStart, nullptr));
  EXPECT_EQ(env_.replaces, replaces);
  EXPECT_EQ(OnFile().writer_pid, 8);
}

TEST_F(JobRecordsLogTest, ATornBatchIsNeverTrusted) {
  JobRecords records(&env_, 7);
  records.Load(Path());
  records.Started("a", kStart, 10);
  records.Started("b", kStart, 11);
  ASSERT_TRUE(records.Save(kStart, nullptr));
  records.Ended("a", 10, kStart + 5, ExitedWith(0), 5);
  ASSERT_TRUE(records.Save(kStart, nullptr));
  const JobRecordSet trusted = records.records();
  const std::string before = ReadFileBytes(Path());
  records.Started("c", kStart + 9, 12);
  records.Ended("b", 11, kStart + 9, ExitedWith(1), 9);
  ASSERT_TRUE(records.Save(kStart, nullptr));
  const std::string after = ReadFileBytes(Path());
  ASSERT_GT(after.size(), before.size());
  ASSERT_EQ(after.substr(0, before.size()), before);

  std::vector<std::string> torn;
  for (size_t cut = before.size() + 1; cut < after.size(); ++cut) {
    torn.push_back(after.substr(0, cut));
  }
  // Zeros where a crash left the size but not the bytes, and one byte off.
  torn.push_back(before + std::string(after.size() - before.size(), '\0'));
  std::string flipped = after;
  flipped[after.size() - 3] ^= 1;
  torn.push_back(flipped);
  for (const std::string& text : torn) {
    JobRecordsLayout layout;
    Result<JobRecordSet> read = ParseJobRecords(text, &layout);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->jobs, trusted.jobs) << text.size();
    EXPECT_EQ(layout.trusted_bytes, before.size());
  }

  // The helper after the crash: no line, the trusted records, and its next
  // write is whole, over the torn tail.
  WriteFileBytes(Path(), after.substr(0, after.size() - 10), 0600);
  env_.log_lines.clear();
  JobRecords next(&env_, 8);
  next.Load(Path());
  EXPECT_TRUE(env_.log_lines.empty());
  JobRecordSet expected = trusted;
  expected.jobs.at("b").state = JobRunState::kUnknown;  // its helper is gone
  EXPECT_EQ(next.records().jobs, expected.jobs);
  const int replaces = env_.replaces;
  next.Started("d", kStart + 20, 13);
  ASSERT_TRUE(next.Save(kStart, nullptr));
  EXPECT_EQ(env_.replaces, replaces + 1);
  JobRecordsLayout layout;
  EXPECT_EQ(OnFile(&layout), next.records());
  EXPECT_EQ(layout.batches, 0u);
}

// A batch as a writer would append it: its length and FNV-1a hash.
std::string Batch(long writer, const std::string& body) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : body) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "batch " + std::to_string(writer) + " " + std::to_string(body.size()) +
         " " + hex + "\n" + body;
}

TEST(JobRecordsBatchTest, ABatchThatChecksOutMustRead) {
  const std::string head = FormatJobRecords(JobRecordSet{7, {}});
  Result<JobRecordSet> good =
      ParseJobRecords(head + Batch(9, "job 1 2 E - - - - - 5 b\n"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->writer_pid, 9);
  EXPECT_EQ(good->jobs.at("b").missed_minute, 5);
  const struct {
    const char* name;
    std::string body;
    const char* reason;
  } cases[] = {
      {"start", "job x 2 E - - - - - - b\n", "start is wrong"},
      {"due without start", "job - - E - - - - 3 - b\n", "without a start"},
      {"missed", "job - - E - - - - - y b\n", "missed minute is wrong"},
      {"not a record", "jab 1 2 E - - - - - - b\n", "not a record"},
      {"first version", "job 1 2 E - - - - b\n", "too few fields"},
      {"no line end", "job 1 2 E - - - - - - b", "cut short"},
  };
  for (const auto& c : cases) {
    Result<JobRecordSet> parsed = ParseJobRecords(head + Batch(7, c.body));
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(
        parsed.error().find("the batch at byte " + std::to_string(head.size())),
        std::string::npos)
        << c.name << ": " << parsed.error();
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos)
        << c.name << ": " << parsed.error();
  }
}

TEST_F(JobRecordsLogTest, AFileNotAsItWasLeftIsWrittenWhole) {
  JobRecords records(&env_, 7);
  records.Load(Path());
  records.Started("a", kStart, 10);
  ASSERT_TRUE(records.Save(kStart, nullptr));
  // Put back by someone else (a backup restored): longer than what was
  // written, so not appended to.
  JobRecordSet other;
  other.writer_pid = 3;
  other.jobs["a"].start_micros = kStart - 1;
  other.jobs["a"].start_pid = 1;
  other.jobs["z"].missed_minute = 5;
  WriteFileBytes(Path(), FormatJobRecords(other), 0600);
  records.Started("b", kStart + 1, 11);
  ASSERT_TRUE(records.Save(kStart, nullptr));
  EXPECT_EQ(OnFile(), records.records());
  EXPECT_TRUE(env_.log_lines.empty());

  // A file of the first version is read, and written whole at the first
  // change.
  WriteFileBytes(Path(),
                 "ScheduleHelper state 1\nwriter 5\n"
                 "job 100 7 E 200 7 exit:0 100 old\n",
                 0600);
  JobRecords next(&env_, 8);
  next.Load(Path());
  ASSERT_EQ(next.records().jobs.count("old"), 1u);
  EXPECT_EQ(next.records().jobs.at("old").end->exit_status, 0);
  next.Missed("old", 42);
  ASSERT_TRUE(next.Save(kStart, nullptr));
  const std::string text = ReadFileBytes(Path());
  EXPECT_EQ(text.substr(0, 23), "ScheduleHelper state 2\n");
  EXPECT_EQ(OnFile().jobs.at("old").missed_minute, 42);
}

}  // namespace
}  // namespace sh
