// Command folders under pressure: many writers at once while the host
// takes files away, a file-size limit and a full file system. Every text
// must end in exactly one file, whole and unmixed, and a failed write must
// cost no earlier file and leave no cut one behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_file.h"
#include "edition/edition.h"
#include "platform/path.h"
#include "platform/posix_env.h"
#include "testing/child_processes.h"
#include "testing/fake_env.h"

namespace sh {
namespace {

// A home deep enough for the job folder's three ".." to stay inside the
// temporary folder, as in a sandbox container.
constexpr char kHome[] = "Users/u/Library/Containers/helper/Data";

// The fakes over the real file system with that home; `unnamed_error`,
// an errno, tells the writer that the file system has no unnamed files
// (0: the real answer).
class QuietEnv : public FakeEnv {
 public:
  explicit QuietEnv(const std::string& root, int unnamed_error = 0)
      : FakeEnv(std::make_unique<UnnamedFilesPosixEnv>(unnamed_error,
                                                       HomeIn(root))) {}

 private:
  static PosixEnv::Options HomeIn(const std::string& root) {
    PosixEnv::Options options;
    options.home = AppendPathComponent(root, kHome);
    return options;
  }
};

// A text no other writer or round produces, of varied length, framed so
// that a cut or a mix shows.
std::string Text(int writer, int round) {
  std::string text = "<writer " + std::to_string(writer) + " round " +
                     std::to_string(round) + ">";
  text.append(static_cast<size_t>((round * 733 + writer * 97) % 5000),
              static_cast<char>('a' + writer % 26));
  return text + "</writer " + std::to_string(writer) + " round " +
         std::to_string(round) + ">";
}

class CommandPressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuietEnv env(dir_.path());
    const Status made =
        env.CreateFolders(AppendPathComponent(dir_.path(), kHome), 0777);
    ASSERT_TRUE(made.ok()) << made.error();
    job_ = CommandFolderPath(&env, GetServerTypeForCurrentApp()).value();
  }

  TempDir dir_;
  std::string job_;
};

// Eight processes write 500 texts each into one folder while a ninth, the
// host, keeps taking the files away (renaming them out, as a reader that
// is done with them would remove them). Each text must be found exactly
// once, whole, in a file of its own.
TEST_F(CommandPressureTest, EightWritersWhileTheHostTakesFilesAway) {
  constexpr int kWriters = 8;
  constexpr int kTexts = 500;
  const std::string taken = AppendPathComponent(dir_.path(), "taken");
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  {
    QuietEnv env(dir_.path());
    ASSERT_TRUE(env.CreateFolders(job_, 0777));
  }
  ChildProcesses children;
  for (int w = 0; w < kWriters; ++w) {
    children.Start([&, w](std::string*) {
      QuietEnv env(dir_.path());
      int failures = 0;
      for (int r = 0; r < kTexts; ++r) {
        if (!WriteCommandFile(&env, GetServerTypeForCurrentApp(), Text(w, r),
                              nullptr)) {
          ++failures;
        }
      }
      return failures == 0 && env.log_lines.empty() ? 0 : 1;
    });
  }
  // Made after the writers, so that only the host and this process hold
  // it: the host ends once this process closes its end.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const size_t host = children.Start([&](std::string*) {
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    long count = 0;
    for (;;) {
      char byte;
      const bool last_round = read(stop[0], &byte, 1) == 0;
      for (const std::string& name : ListFolder(job_)) {
        const std::string to =
            AppendPathComponent(taken, std::to_string(count++) + "-" + name);
        rename(AppendPathComponent(job_, name).c_str(), to.c_str());
      }
      if (last_round) return 0;
    }
  });
  close(stop[0]);
  children.Release();  // all writers start at once
  for (int w = 0; w < kWriters; ++w) {
    const ChildOutcome writer = children.Wait(w);
    EXPECT_TRUE(writer.Succeeded()) << writer.Describe();
  }
  close(stop[1]);  // the host takes what is left, then ends
  const ChildOutcome host_outcome = children.Wait(host);
  ASSERT_TRUE(host_outcome.Succeeded()) << host_outcome.Describe();

  std::multiset<std::string> found;
  for (const std::string& name : ListFolder(taken)) {
    found.insert(ReadFileBytes(AppendPathComponent(taken, name)));
  }
  for (const std::string& name : ListFolder(job_)) {
    found.insert(ReadFileBytes(AppendPathComponent(job_, name)));
  }
  std::multiset<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int r = 0; r < kTexts; ++r) expected.insert(Text(w, r));
  }
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_TRUE(found == expected) << "a text is missing, doubled, cut or mixed";
}

// The host's side: woken by inotify whenever a name appears in `folder`,
// it opens and reads that file at once, keeping what it found by name,
// until the name "stop" appears.
class WatchingReader {
 public:
  explicit WatchingReader(const std::string& folder) : folder_(folder) {
    fd_ = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO),
              0);
    thread_ = std::thread([this] { Run(); });
  }
  ~WatchingReader() { Stop(); }

  // Ends the reader after every earlier name has been read.
  void Stop() {
    if (!thread_.joinable()) return;
    const std::string stop = AppendPathComponent(folder_, "stop");
    close(open(stop.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    thread_.join();
    close(fd_);
  }

  // Name and the bytes read right after it appeared, in order.
  const std::vector<std::pair<std::string, std::string>>& seen() const {
    return seen_;
  }

 private:
  void Run() {
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event =
            reinterpret_cast<struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(*event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name == "stop") return;
        if (event->mask & IN_Q_OVERFLOW) {
          seen_.emplace_back("<overflow>", "");
          continue;
        }
        seen_.emplace_back(name, ReadNow(AppendPathComponent(folder_, name)));
      }
    }
  }

  static std::string ReadNow(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "<cannot open>";
    char chunk[16384];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) bytes.append(chunk, n);
    close(fd);
    return bytes;
  }

  const std::string folder_;
  int fd_ = -1;
  std::thread thread_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

// With unnamed files and, where the file system has none, through a
// temporary name outside the job folder.
class WatchedFolderTest : public CommandPressureTest,
                          public ::testing::WithParamInterface<int> {};

// A host that reads each command file the moment its name appears must
// find the whole text, never an empty or short file, and no other name.
TEST_P(WatchedFolderTest, ReaderWokenByANewNameFindsTheWholeText) {
  constexpr int kWrites = 400;
  QuietEnv env(dir_.path(), GetParam());
  ASSERT_TRUE(env.CreateFolders(job_, 0777));
  std::vector<std::string> texts;
  {
    WatchingReader reader(job_);
    for (int r = 0; r < kWrites; ++r) {
      // From a dozen bytes to a few pages, so a write takes several calls.
      texts.push_back(Text(r % 5, r) + std::string(r % 4 * 9000, 'p'));
      ASSERT_TRUE(WriteCommandFile(&env, GetServerTypeForCurrentApp(),
                                   texts.back(), nullptr));
    }
    reader.Stop();
    ASSERT_EQ(reader.seen().size(), static_cast<size_t>(kWrites));
    int short_reads = 0;
    for (int r = 0; r < kWrites; ++r) {
      const auto& [name, bytes] = reader.seen()[r];
      EXPECT_EQ(name, std::to_string(r + 1) + ".cmd");
      if (bytes != texts[r]) ++short_reads;
    }
    EXPECT_EQ(short_reads, 0)
        << "of " << kWrites << " files read as soon as they appeared";
  }
  EXPECT_TRUE(env.log_lines.empty()) << env.log_lines[0];
}

INSTANTIATE_TEST_SUITE_P(Ways, WatchedFolderTest,
                         ::testing::Values(0, EOPNOTSUPP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(
                               info.param == 0 ? "Unnamed" : "TemporaryName");
                         });

// Under a file-size limit, with SIGXFSZ left at its default (which ends
// the process): a text over the limit fails alone, the process lives on,
// the earlier files stay, and no cut file is left.
TEST_F(CommandPressureTest, FileSizeLimitCutsNothingAndKillsNothing) {
  constexpr rlim_t kLimit = 64 * 1024;
  const ChildOutcome child = RunInChild([&](std::string*) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    QuietEnv env(dir_.path());
    const ServerType type = GetServerTypeForCurrentApp();
    for (int r = 0; r < 3; ++r) {
      if (!WriteCommandFile(&env, type, Text(0, r), nullptr)) return 2;
    }
    // Larger than the limit: the first write is cut short, the next fails.
    if (WriteCommandFile(&env, type, std::string(3 * kLimit, 'x'), nullptr)) {
      return 3;
    }
    if (env.log_lines.size() != 1) return 4;
    if (!WriteCommandFile(&env, type, Text(0, 3), nullptr)) return 5;
    return 0;
  });
  if (child.exit_code == 77) GTEST_SKIP() << "cannot set a file-size limit";
  ASSERT_TRUE(child.Succeeded()) << child.Describe();
  std::set<std::string> names;
  for (const std::string& name : ListFolder(job_)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"1.cmd", "2.cmd", "3.cmd", "4.cmd"}));
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(ReadFileBytes(
                  AppendPathComponent(job_, std::to_string(r + 1) + ".cmd")),
              Text(0, r));
  }
}

// A full file system (a small tmpfs in a mount namespace of its own):
// texts are written until one no longer fits; each either lands whole or
// leaves nothing, and every earlier file is intact.
TEST_F(CommandPressureTest, FullFileSystemCutsNothing) {
  const std::string mount_point = AppendPathComponent(dir_.path(), "small");
  ASSERT_EQ(mkdir(mount_point.c_str(), 0700), 0);
  const ChildOutcome child = RunInChild([&](std::string* report) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return 77;
    }
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
      return 77;
    }
    QuietEnv env(mount_point);
    if (!env.CreateFolders(AppendPathComponent(mount_point, kHome), 0777)) {
      return 2;
    }
    const std::string job =
        CommandFolderPath(&env, GetServerTypeForCurrentApp()).value();
    // Write until the space runs out, then a few more of every size.
    std::vector<std::string> written;
    int failed = 0;
    for (int r = 0; r < 400 && failed < 20; ++r) {
      const std::string text = Text(r % 7, r) + std::string(r * 37 % 9000, 'f');
      if (WriteCommandFile(&env, GetServerTypeForCurrentApp(), text, nullptr)) {
        written.push_back(text);
      } else {
        ++failed;
      }
    }
    if (failed == 0 || env.log_lines.size() != static_cast<size_t>(failed))
      return 3;
    // Every success is on disk, whole, under its own number; nothing else.
    std::multiset<std::string> found;
    for (const std::string& name : ListFolder(job)) {
      found.insert(ReadFileBytes(AppendPathComponent(job, name)));
    }
    if (found != std::multiset<std::string>(written.begin(), written.end())) {
      return 4;
    }
    *report = std::to_string(written.size()) + " written, " +
              std::to_string(failed) + " refused";
    return 0;
  });
  if (child.exit_code == 77) {
    GTEST_SKIP() << "no mount namespace for a small tmpfs";
  }
  ASSERT_TRUE(child.Succeeded()) << child.Describe();
  printf("[ figures  ] full file system: %s\n", child.report.c_str());
}

}  // namespace
}  // namespace sh
