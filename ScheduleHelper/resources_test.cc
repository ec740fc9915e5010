// What months of passes must not use up: memory, descriptors and child
// processes, measured from /proc; and what an unfit host executable or a
// damaged support folder does to the passes (they log and go on).
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "SHAppDelegate.h"
#include "edition/support_folders.h"
#include "platform/path.h"
#include "platform/run_loop.h"
#include "schedule/schedule_file.h"
#include "testing/fake_env.h"
#include "testing/processes.h"
#include "testing/sanitizers.h"

namespace sh {
namespace {

constexpr int64_t kSecond = 1000000;

const char kSchedule[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Jobs</key>"
    "<dict><key>every</key><dict><key>time</key><string>* * * * *</string>"
    "<key>command</key><array><string>--job</string><string>every minute"
    "</string></array></dict><key>never</key><dict><key>time</key><string>"
    "0 0 31 2 *</string><key>command</key><array><string>x</string></array>"
    "</dict></dict><key>oci</key><dict><key>PATH</key><string>/usr/bin:/bin"
    "</string></dict></dict></plist>";

int64_t OpenDescriptors() {
  int64_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the one opendir holds
}

int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

int64_t HeapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

// The real PosixEnv (file system, launching, reaping) on a fake clock.
class RealLaunchEnv : public FakeEnv {
 public:
  explicit RealLaunchEnv(const std::string& root) : FakeEnv(root) {}
  Result<long> Launch(const LaunchRequest& request) override {
    ++launch_attempts;
    return posix()->Launch(request);
  }
  // Starts and ends are kept nowhere: the heap is what is measured.
  void Log(LogPriority priority, const std::string& message) override {
    if (priority == LogPriority::kError) FakeEnv::Log(priority, message);
  }
  int64_t launch_attempts = 0;
};

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetUtc(2026, 6, 10, 12, 0, 30);
    env_.monotonic_micros = 1000 * kSecond;
    const StagedHost staged = StageHost(&env_, GetServerTypeForCurrentApp());
    folder_ = staged.support_folder;
    host_ = staged.host_path;
    WriteSchedule();
  }

  void WriteSchedule() { WriteFileBytes(ScheduleFilePath(folder_), kSchedule); }
  void HostIsTrue() {
    unlink(host_.c_str());
    rmdir(host_.c_str());
    ASSERT_EQ(symlink("/bin/true", host_.c_str()), 0);
  }
  // Runs `passes` passes through the real run loop; the clock only moves
  // by the loop's own sleeps.
  void RunPasses(int passes) {
    for (int i = 0; i < passes; ++i) {
      // The write of jobs' ends, a second after they were collected, comes
      // before the next pass.
      while (loop_.pending_timers() > 1) ASSERT_TRUE(loop_.RunOne());
      ASSERT_EQ(loop_.pending_timers(), 1u) << "next pass not armed";
      ASSERT_TRUE(loop_.RunOne());
    }
  }
  // Waits (for real) until every started host process has ended and been
  // collected.
  void CollectChildren() {
    for (int i = 0; i < 500 && env_.posix()->unreaped_children() > 0; ++i) {
      usleep(10000);
      // Through the delegate, as the run loop hands them over.
      for (const ChildEnd& end : env_.ReapChildren()) delegate_.jobEnded(end);
    }
    EXPECT_EQ(env_.posix()->unreaped_children(), 0u);
  }

  TempDir dir_;
  RealLaunchEnv env_{dir_.path()};
  RunLoop loop_{&env_};
  SHAppDelegate delegate_{&env_, &loop_};
  std::string folder_;
  std::string host_;
};

TEST_F(ResourcesTest, TenThousandPassesUseNothingUp) {
  HostIsTrue();
  const std::vector<pid_t> children_before = ChildrenOf(getpid(), false);
  delegate_.applicationDidFinishLaunching();
  // Warm up: the first passes allocate what every pass reuses.
  RunPasses(500);
  CollectChildren();
  const int64_t fds = OpenDescriptors();
  const int64_t rss = ResidentKiB();
  const int64_t heap = HeapInUse();
  size_t most_children = 0;
  constexpr int kPasses = 10000;
  for (int i = 0; i < kPasses; i += 100) {
    RunPasses(100);
    most_children = std::max(most_children, ChildrenOf(getpid(), false).size());
  }
  CollectChildren();
  const int64_t fds_after = OpenDescriptors();
  const int64_t rss_after = ResidentKiB();
  const int64_t heap_after = HeapInUse();
  printf(
      "[ figures  ] %d passes, %lld launches: fds %lld -> %lld, VmRSS %lld "
      "-> %lld KiB, heap in use %lld -> %lld bytes, at most %zu children "
      "alive\n",
      kPasses, static_cast<long long>(env_.launch_attempts),
      static_cast<long long>(fds), static_cast<long long>(fds_after),
      static_cast<long long>(rss), static_cast<long long>(rss_after),
      static_cast<long long>(heap), static_cast<long long>(heap_after),
      most_children);

  EXPECT_TRUE(env_.log_lines.empty());
  EXPECT_EQ(env_.launch_attempts, 500 + kPasses + 1);
  EXPECT_EQ(fds_after, fds);
  // Every started process has been collected: no zombie, none left over.
  EXPECT_EQ(ChildrenOf(getpid(), false), children_before);
  // A few at a time at most, however fast passes come.
  EXPECT_LE(most_children, 64u);
#ifndef SH_UNDER_ASAN
  // The sanitizer's allocator keeps freed memory in quarantine and does
  // not report through mallinfo; its leak check covers that build.
  EXPECT_LE(heap_after - heap, 16 * 1024);
  EXPECT_LE(rss_after - rss, 2048);
#endif
}

// A shorter loop for tests/valgrind_test.sh: every kind of pass once or a
// few times, so a leak anywhere in the pass shows.
TEST_F(ResourcesTest, ShortLoopForLeakCheck) {
  HostIsTrue();
  delegate_.applicationDidFinishLaunching();
  RunPasses(20);
  // A job that cannot start, an unfit oci, a schedule that is not one.
  WriteFileBytes(
      ScheduleFilePath(folder_),
      "<?xml version=\"1.0\"?><plist><dict><key>Jobs</key><dict><key>a</key>"
      "<dict><key>time</key><string>* * * * *</string><key>command</key>"
      "<array><integer>1</integer></array></dict></dict><key>oci</key>"
      "<dict><key>A=B</key><string>x</string></dict></dict></plist>");
  RunPasses(3);
  WriteFileBytes(ScheduleFilePath(folder_),
                 "<?xml version=\"1.0\"?><plist><array><array>");
  RunPasses(3);
  WriteSchedule();
  unlink(host_.c_str());
  RunPasses(3);
  HostIsTrue();
  RunPasses(20);
  CollectChildren();
  EXPECT_EQ(env_.launch_attempts, 21 + 3 + 20);
}

TEST_F(ResourcesTest, UnfitHostExecutableIsLoggedEveryPass) {
  delegate_.applicationDidFinishLaunching();  // nothing at the host path
  const std::string prefix =
      "error in job \"every\": cannot start \"" + host_ + "\": ";
  auto expect_logged_passes = [&](const std::string& reason) {
    env_.log_lines.clear();
    RunPasses(3);
    ASSERT_EQ(env_.log_lines.size(), 3u) << reason;
    for (const std::string& line : env_.log_lines) {
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    }
  };
  expect_logged_passes("missing");
  // Not executable: even root needs an execute bit to run a file.
  WriteFileBytes(host_, "#!/bin/sh\n");
  ASSERT_EQ(chmod(host_.c_str(), 0644), 0);
  expect_logged_passes("not executable");
  unlink(host_.c_str());
  ASSERT_EQ(mkdir(host_.c_str(), 0755), 0);
  expect_logged_passes("a folder");
  // A link to nowhere.
  rmdir(host_.c_str());
  ASSERT_EQ(symlink("/nonexistent/true", host_.c_str()), 0);
  expect_logged_passes("dangling link");

  // Once it is fit again, the jobs start again.
  env_.log_lines.clear();
  HostIsTrue();
  const int64_t attempts = env_.launch_attempts;
  RunPasses(3);
  EXPECT_TRUE(env_.log_lines.empty());
  EXPECT_EQ(env_.launch_attempts - attempts, 3);
  CollectChildren();
}

// Removes everything at `path`, whatever it is.
void RemoveAll(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  ASSERT_EQ(system(command.c_str()), 0);
}

TEST_F(ResourcesTest, SupportFolderDamagedWhileRunning) {
  std::vector<std::string> components = PathComponents(folder_);
  const std::string product = folder_;
  components.pop_back();
  const std::string corvada = PathWithComponents(components);
  components.pop_back();
  const std::string company = PathWithComponents(components);
  components.pop_back();
  const std::string support = PathWithComponents(components);

  HostIsTrue();
  delegate_.applicationDidFinishLaunching();
  int64_t attempts = env_.launch_attempts;
  EXPECT_EQ(attempts, 1);

  struct Damage {
    const char* name;
    std::string path;
    bool as_file;  // replaced by a plain file, else only removed
  };
  const std::vector<Damage> damages = {
      {"product folder removed", product, false},
      {"product folder replaced by a file", product, true},
      {"company folder removed", company, false},
      {"company folder replaced by a file", company, true},
      {"Application Support replaced by a file", support, true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    RemoveAll(damage.path);
    if (damage.as_file) {
      WriteFileBytes(damage.path, "x");
    }
    env_.log_lines.clear();
    attempts = env_.launch_attempts;
    RunPasses(3);
    // No schedule can be read: nothing starts, and at most the folder's
    // creation and the lock and state file beside the schedule are logged,
    // in their own words, the lock and the state file once.
    EXPECT_EQ(env_.launch_attempts, attempts);
    int lock_lines = 0, state_lines = 0;
    for (const std::string& line : env_.log_lines) {
      if (line.rfind("error in lock file", 0) == 0) {
        ++lock_lines;
        continue;
      }
      if (line.rfind("error in state file", 0) == 0) {
        ++state_lines;
        continue;
      }
      EXPECT_EQ(line.rfind("error when creating path ", 0), 0u) << line;
    }
    EXPECT_LE(lock_lines, 1);
    EXPECT_LE(state_lines, 1);
    if (!damage.as_file) {
      // Removed folders come back at the next pass.
      struct stat st;
      EXPECT_EQ(stat(product.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    // Back in place, the jobs start again from the next pass.
    if (damage.as_file) RemoveAll(damage.path);
    RunPasses(1);
    WriteSchedule();
    attempts = env_.launch_attempts;
    RunPasses(2);
    EXPECT_EQ(env_.launch_attempts - attempts, 2);
  }
  CollectChildren();
}

}  // namespace
}  // namespace sh
