// PosixEnv's reads of whole files: what they accept and refuse, and the
// system calls a read costs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix_env.h"
#include "testing/child_processes.h"
#include "testing/system_calls.h"
#include "testing/temp_dir.h"

namespace sh {
namespace {

// The helper reads its schedule every minute: a read is open, fstat, one
// read of the size fstat gave plus one byte, and close; nothing else.
TEST(PosixEnvTest, ReadFileReadsARegularFileWithOneRead) {
  TempDir dir;
  const struct {
    const char* name;
    size_t size;
  } cases[] = {{"empty", 0}, {"small", 12}, {"schedule", 233 * 1024}};
  for (const auto& c : cases) {
    std::string bytes(c.size, 'x');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = dir.WriteFile(c.name, bytes);
    const ChildOutcome child = RunInChild([&](std::string* report) {
      PosixEnv env;
      std::string error;
      // Flags of a regular file's descriptor change nothing worth a call.
      if (!ForbidSystemCalls({{SYS_fcntl}}, &error)) {
        *report = error;
        return 77;
      }
      std::string contents;
      Status read;
      const IoCalls calls = IoCallsOf(
          [&] { read = env.ReadFile(path, UINT64_MAX, &contents, nullptr); });
      if (!read || contents != bytes) {
        *report = "not read: " + read.error();
        return 1;
      }
      *report = std::to_string(calls.reads);
      return 0;
    });
    if (child.exit_code == 77) GTEST_SKIP() << child.report;
    ASSERT_TRUE(child.Succeeded())
        << c.name << ": " << child.Describe() << " " << child.report;
    EXPECT_EQ(child.report, "1") << c.name << ": read calls";
  }
}

TEST(PosixEnvTest, ReadFileReadsRegularFiles) {
  TempDir dir;
  PosixEnv env;
  std::string bytes("plist\0bytes\n", 12);
  std::string path = dir.WriteFile("schedule.plist", bytes);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(symlink("schedule.plist", (dir.path() + "/link").c_str()), 0);
  for (const std::string& p : {path, dir.path() + "/link"}) {
    std::string contents;
    FileInfo info;
    const Status read = env.ReadFile(p, 12, &contents, &info);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(contents, bytes);
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.is_folder);
    EXPECT_EQ(info.size, 12u);
    EXPECT_EQ(info.mode & 07777, 0604u);
    EXPECT_TRUE(S_ISREG(info.mode));
    EXPECT_EQ(info.uid, geteuid());
  }
  std::string empty_path = dir.WriteFile("empty", "");
  std::string contents = "stale";
  EXPECT_TRUE(env.ReadFile(empty_path, 0, &contents, nullptr));
  EXPECT_EQ(contents, "");
}

TEST(PosixEnvTest, ReadFileReadsLargeFilesWhole) {
  TempDir dir;
  PosixEnv env;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string path = dir.WriteFile("big", bytes);
  std::string contents;
  const Status read = env.ReadFile(path, bytes.size(), &contents, nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(contents, bytes);
  EXPECT_TRUE(env.ReadFile(path, UINT64_MAX, &contents, nullptr).ok());
  EXPECT_EQ(contents, bytes);
  // In pieces: the same bytes, never held whole.
  std::string joined;
  size_t pieces = 0, largest = 0;
  FileInfo info;
  const Status in_pieces = env.ReadFileInPieces(
      path, bytes.size(),
      [&](std::string_view piece) {
        joined.append(piece);
        ++pieces;
        largest = std::max(largest, piece.size());
      },
      &info);
  ASSERT_TRUE(in_pieces.ok()) << in_pieces.error();
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(info.size, bytes.size());
  EXPECT_GT(pieces, 1u);
  EXPECT_LT(largest, bytes.size() / 4);
}

// A file may hold more than fstat said when it was opened (it grew since,
// or it is one of the kernel's, which all say 0 bytes): all of it is read,
// and the limit still holds.
TEST(PosixEnvTest, ReadFileReadsMoreThanFstatSaid) {
  PosixEnv env;
  const std::string path = "/proc/self/status";
  std::string contents;
  FileInfo info;
  const Status read = env.ReadFile(path, 1 << 20, &contents, &info);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(contents.rfind("Name:", 0), 0u) << contents.substr(0, 40);
  EXPECT_GT(contents.size(), 4096u / 4);
  EXPECT_EQ(contents.back(), '\n');
  EXPECT_EQ(env.ReadFile(path, 100, &contents, nullptr).error(),
            "File too large");
  size_t taken = 0;
  EXPECT_EQ(
      env.ReadFileInPieces(
             path, 100, [&](std::string_view piece) { taken += piece.size(); },
             nullptr)
          .error(),
      "File too large");
  EXPECT_LE(taken, 100u);
  // Several times the room first made for it.
  const Status smaps =
      env.ReadFile("/proc/self/smaps", 1 << 24, &contents, nullptr);
  ASSERT_TRUE(smaps.ok()) << smaps.error();
  EXPECT_GT(contents.size(), 16384u);
  EXPECT_EQ(contents.back(), '\n');
}

struct ReadFailure {
  const char* name;
  const char* error;
};

// A string kept from read to read is the buffer: a file of about the same
// size is read into the same memory, a smaller one leaves no stale tail,
// and a buffer far larger than the file is given back.
TEST(PosixEnvTest, ReadFileReadsIntoTheCallersBuffer) {
  TempDir dir;
  PosixEnv env;
  const std::string path = dir.path() + "/file";
  std::string buffer;
  const struct {
    size_t size;
    bool same_memory;
  } steps[] = {{100000, false}, {100000, true}, {60000, true}, {5, true}};
  const char* first = nullptr;
  for (const auto& step : steps) {
    std::string bytes(step.size, 'a');
    bytes.back() = static_cast<char>('0' + step.size % 10);
    WriteFileBytes(path, bytes, 0600);
    ASSERT_TRUE(env.ReadFile(path, 1 << 20, &buffer, nullptr));
    EXPECT_EQ(buffer, bytes) << step.size;
    if (step.same_memory) {
      EXPECT_EQ(buffer.data(), first) << step.size;
    }
    first = buffer.data();
  }
  buffer.reserve(8 << 20);
  ASSERT_TRUE(env.ReadFile(path, 1 << 20, &buffer, nullptr));
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_LT(buffer.capacity(), 1u << 20);
}

TEST(PosixEnvTest, ReadFileRefusesWhatIsNotAFileOrTooLarge) {
  TempDir dir;
  PosixEnv env;
  dir.WriteFile("big", "0123456789");
  dir.WriteFile("folder/inside", "");
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("nowhere", (dir.path() + "/dangling").c_str()), 0);
  const ReadFailure cases[] = {
      {"missing", "No such file or directory"},
      {"dangling", "No such file or directory"},
      {"big/under", "Not a directory"},
      {"folder", "Is a directory"},
      // No writer: a blocking open would hang here.
      {"fifo", "Not a regular file"},
      {"big", "File too large"},
  };
  for (const ReadFailure& c : cases) {
    std::string contents = "untouched";
    const Status read =
        env.ReadFile(dir.path() + "/" + c.name, 9, &contents, nullptr);
    EXPECT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
    // Nothing at the path is a kind of its own.
    EXPECT_EQ(read.code() == FailureCode::kNotFound,
              std::string(c.error) == "No such file or directory")
        << c.name;
    EXPECT_EQ(contents, "") << c.name;
    EXPECT_FALSE(env.ReadFile(dir.path() + "/" + c.name, 9, nullptr, nullptr));
    const Status in_pieces = env.ReadFileInPieces(
        dir.path() + "/" + c.name, 9,
        [&](std::string_view) { ADD_FAILURE() << c.name; }, nullptr);
    EXPECT_FALSE(in_pieces.ok()) << c.name;
    EXPECT_EQ(in_pieces.error(), c.error) << c.name;
  }
  // The folder's facts are still reported.
  FileInfo info;
  EXPECT_FALSE(env.ReadFile(dir.path() + "/folder", 9, nullptr, &info));
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.is_folder);
}

TEST(PosixEnvTest, ReadFileOpensNoInheritableDescriptor) {
  TempDir dir;
  PosixEnv env;
  std::string path = dir.WriteFile("f", "x");
  // The descriptor is closed again, so the next one gets the same number.
  int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  close(before);
  ASSERT_TRUE(env.ReadFile(path, 10, nullptr, nullptr));
  int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before);
  close(after);
}

}  // namespace
}  // namespace sh
