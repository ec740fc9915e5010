// Whatever is done to the helper's lock file, its record and the disk under
// them, a minute is judged at most once while a helper lives, and a record
// ahead of the clock is said.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "SHAppDelegate.h"
#include "platform/instance_lock.h"
#include "platform/minutes.h"
#include "testing/fake_env.h"
#include "testing/plist_writer.h"

namespace sh {
namespace {

constexpr char kProductFolder[] =
    "home/.local/share/Quillbrook Labs/Corvada CC/Corvada for MySQL";
constexpr int64_t kSecond = 1000000;
constexpr int64_t kMinute = 60 * kSecond;

ServerType MySqlEdition() { return 1; }

// Two helpers of one user, each with its own clock over one staged home.
class LockTest : public ::testing::Test {
 protected:
  LockTest() {
    first_.SetUtc(2026, 12, 16, 10, 30, 1);
    second_.SetUtc(2026, 12, 16, 10, 30, 1);
  }
  ~LockTest() override {
    // Undone whatever the test made of the file.
    if (immutable_) Run("chattr -i '" + LockPath() + "' 2>/dev/null");
    if (mounted_) umount2(Folder().c_str(), MNT_DETACH);
  }
  static void Run(const std::string& command) {
    if (system(command.c_str()) != 0) {
      // Said by the step that needed it.
    }
  }
  void WriteEveryMinute() {
    ASSERT_TRUE(first_.CreateFolders(Folder(), 0777));
    WritePlistWithPython(Folder() + "/schedule.plist",
                         "{'Jobs': {'every': {'time': '* * * * *', "
                         "'command': ['every']}}}",
                         PlistFormat::kBinary);
  }
  std::string Folder() const { return dir_.path() + "/" + kProductFolder; }
  std::string LockPath() const { return Folder() + "/ScheduleHelper.lock"; }
  static void Fire(RecordingRunLoop* loop) {
    ASSERT_FALSE(loop->actions.empty());
    std::function<void()> action = loop->actions.back();
    action();
  }
  // Both clocks on by `micros`; each helper runs the passes and tries that
  // fell due meanwhile, a second at a time.
  void Advance(SHAppDelegate* first, SHAppDelegate* second, int64_t micros) {
    for (int64_t done = 0; done < micros; done += kSecond) {
      first_.now_micros += kSecond;
      second_.now_micros += kSecond;
      if (first != nullptr) Tick(&first_, &first_loop_, &first_due_);
      if (second != nullptr) Tick(&second_, &second_loop_, &second_due_);
    }
  }
  // Notes when the timer a helper armed at its start falls due.
  void Started(FakeEnv* env, RecordingRunLoop* loop, int64_t* due) {
    *due = env->now_micros + Delay(loop);
  }
  static void Tick(FakeEnv* env, RecordingRunLoop* loop, int64_t* due) {
    if (env->now_micros < *due) return;
    Fire(loop);
    *due = env->now_micros + Delay(loop);
  }
  static int64_t Delay(RecordingRunLoop* loop) {
    return static_cast<int64_t>(loop->delays.back() * kSecond);
  }
  // How many times the job started for each UTC minute, by both helpers.
  std::map<int64_t, int> StartsByMinute() const {
    std::map<int64_t, int> starts;
    for (int64_t minute : first_minutes_) ++starts[minute];
    for (int64_t minute : second_minutes_) ++starts[minute];
    return starts;
  }

  TempDir dir_;
  FakeEnv first_{dir_.path()};
  FakeEnv second_{dir_.path()};
  RecordingRunLoop first_loop_{&first_};
  RecordingRunLoop second_loop_{&second_};
  int64_t first_due_ = 0, second_due_ = 0;
  std::vector<int64_t> first_minutes_, second_minutes_;
  bool immutable_ = false;
  bool mounted_ = false;
};

// The minute of each start `env` made, from its own clock at launch.
class MinuteOfLaunch {
 public:
  explicit MinuteOfLaunch(FakeEnv* env) : env_(env) {}
  // The minutes of the launches made since the last call.
  void Collect(std::vector<int64_t>* minutes) {
    while (seen_ < env_->launches.size()) {
      minutes->push_back(env_->now_micros / kMinute);
      ++seen_;
    }
  }

 private:
  FakeEnv* env_;
  size_t seen_ = 0;
};

// The ways the record's path is spoiled: each leaves the holder's lock on
// the folder in place. Returns false when this machine cannot make it.
struct Spoiling {
  const char* name;
  std::function<bool(const std::string& path, bool* immutable)> spoil;
};

bool MakeReadOnly(const std::string& path, bool* immutable) {
  if (chmod(path.c_str(), 0400) != 0) return false;
  if (geteuid() != 0) return true;
  // Mode bits do not stop root: the immutable flag does, where the file
  // system has it.
  *immutable = system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
  return *immutable;
}

const Spoiling kSpoilings[] = {
    {"read-only", MakeReadOnly},
    {"a folder",
     [](const std::string& path, bool*) {
       return unlink(path.c_str()) == 0 && mkdir(path.c_str(), 0700) == 0;
     }},
    {"a symbolic link",
     [](const std::string& path, bool*) {
       return rename(path.c_str(), (path + ".moved").c_str()) == 0 &&
              symlink((path + ".moved").c_str(), path.c_str()) == 0;
     }},
    {"a FIFO",
     [](const std::string& path, bool*) {
       return unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0600) == 0;
     }},
    {"another user's",
     [](const std::string& path, bool*) {
       // Root's, as a root helper would leave it, is not this user's; run
       // as root, any other user stands in for it.
       return geteuid() == 0 && chown(path.c_str(), 4242, 4242) == 0;
     }},
};

class SpoiledLockTest : public LockTest,
                        public ::testing::WithParamInterface<Spoiling> {};

TEST_P(SpoiledLockTest, TwoHelpersStartEachDueJobOnceAMinute) {
  WriteEveryMinute();
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();  // judges 10:30
  Started(&first_, &first_loop_, &first_due_);
  MinuteOfLaunch first_launches(&first_), second_launches(&second_);
  first_launches.Collect(&first_minutes_);
  ASSERT_EQ(first_minutes_.size(), 1u);
  if (!GetParam().spoil(LockPath(), &immutable_)) {
    GTEST_SKIP() << "cannot make the lock file " << GetParam().name << " here";
  }
  second_.now_micros += 20 * kSecond;  // 10:30:21
  first_.now_micros += 20 * kSecond;
  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();
  Started(&second_, &second_loop_, &second_due_);
  second_launches.Collect(&second_minutes_);
  for (int i = 0; i < 4 * 60; ++i) {
    Advance(&first, &second, kSecond);
    first_launches.Collect(&first_minutes_);
    second_launches.Collect(&second_minutes_);
  }
  EXPECT_TRUE(second_minutes_.empty());
  const int64_t start = MicrosFromUtc(2026, 12, 16, 10, 30, 0) / kMinute;
  std::map<int64_t, int> want;
  for (int64_t m = start; m <= start + 4; ++m) want[m] = 1;
  EXPECT_EQ(StartsByMinute(), want);
  // Named when the record tells who holds the lock.
  ASSERT_EQ(second_.log_lines.size(), 1u);
  EXPECT_EQ(second_.log_lines[0].rfind("another ScheduleHelper ", 0), 0u);
  EXPECT_NE(second_.log_lines[0].find("is running; waiting for it to end"),
            std::string::npos);
  // The holder says once what became of the file.
  EXPECT_LE(first_.log_lines.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, SpoiledLockTest, ::testing::ValuesIn(kSpoilings),
                         [](const ::testing::TestParamInfo<Spoiling>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (isalnum(static_cast<unsigned char>(*c))) {
                               name += *c;
                             }
                           }
                           return name;
                         });

// Removed at second 30, then an older copy put back: the waiting helper
// neither judges the current minute again nor, once the holder is gone,
// catches up the minutes the holder judged since that copy.
TEST_F(LockTest, ARecordRemovedThenRestoredOlderStartsNothingTwice) {
  WriteEveryMinute();
  auto first =
      std::make_unique<SHAppDelegate>(&first_, &first_loop_, MySqlEdition);
  first->applicationDidFinishLaunching();  // 10:30:01 judges 10:30
  Started(&first_, &first_loop_, &first_due_);
  MinuteOfLaunch first_launches(&first_), second_launches(&second_);
  first_launches.Collect(&first_minutes_);
  SHAppDelegate second(&second_, &second_loop_, MySqlEdition);
  second.applicationDidFinishLaunching();  // waits
  Started(&second_, &second_loop_, &second_due_);
  // The older copy is the holder's own record of 10:30, as a backup
  // taken at 10:30:30 holds it.
  std::string older;
  for (int step = 0; step < 3 * 60; ++step) {
    Advance(first.get(), &second, kSecond);
    if (step == 28) {  // 10:30:30
      ASSERT_TRUE(first_.ReadFile(LockPath(), 1000, &older, nullptr));
      ASSERT_EQ(unlink(LockPath().c_str()), 0);
    } else if (step == 38) {  // 10:30:40: the older copy comes back
      WriteFileBytes(LockPath() + ".copy", older, 0600);
      ASSERT_EQ(rename((LockPath() + ".copy").c_str(), LockPath().c_str()), 0);
    } else if (step == 98) {
      // 10:31:40: a copy older still, and the holder ends before its next
      // pass could put its own record back.
      WriteFileBytes(LockPath() + ".copy", older, 0600);
      ASSERT_EQ(rename((LockPath() + ".copy").c_str(), LockPath().c_str()), 0);
      first_launches.Collect(&first_minutes_);
      first.reset();
    }
    if (first) first_launches.Collect(&first_minutes_);
    second_launches.Collect(&second_minutes_);
  }
  const int64_t start = MicrosFromUtc(2026, 12, 16, 10, 30, 0) / kMinute;
  std::map<int64_t, int> want;
  for (int64_t m = start; m <= start + 3; ++m) want[m] = 1;
  EXPECT_EQ(StartsByMinute(), want);
  EXPECT_EQ(first_minutes_, (std::vector<int64_t>{start, start + 1}));
  EXPECT_EQ(second_minutes_, (std::vector<int64_t>{start + 2, start + 3}));
}

// Mounts a small tmpfs on the support folder; false when this process
// may not mount.
bool MountSmallTmpfs(const std::string& folder) {
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
}

// Fills the file system that holds `folder` to the last byte.
void Fill(const std::string& folder) {
  FILE* f = fopen((folder + "/filler").c_str(), "w");
  ASSERT_NE(f, nullptr);
  setvbuf(f, nullptr, _IONBF, 0);
  const std::string block(4096, 'x');
  while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  char byte = 'x';
  while (fwrite(&byte, 1, 1, f) == 1) {
  }
  fclose(f);
}

// A full disk and a restart within the minute: no minute starts twice,
// whether the disk filled after the record was made or before.
TEST_F(LockTest, AFullDiskAndARestartWithinTheMinuteStartNothingTwice) {
  for (const bool full_from_the_start : {false, true}) {
    SCOPED_TRACE(full_from_the_start ? "full from the start"
                                     : "full after the record was made");
    TempDir dir;
    FakeEnv a(dir.path()), b(dir.path());
    RecordingRunLoop a_loop(&a), b_loop(&b);
    a.SetUtc(2026, 12, 16, 10, 30, 45);
    const std::string folder = dir.path() + "/" + kProductFolder;
    ASSERT_TRUE(a.CreateFolders(folder, 0700));
    if (!MountSmallTmpfs(folder)) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    struct Unmount {
      std::string folder;
      ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};
    WritePlistWithPython(folder + "/schedule.plist",
                         "{'Jobs': {'every': {'time': '* * * * *', "
                         "'command': ['every']}}}",
                         PlistFormat::kBinary);
    if (full_from_the_start) Fill(folder);
    auto first = std::make_unique<SHAppDelegate>(&a, &a_loop, MySqlEdition);
    first->applicationDidFinishLaunching();  // 10:30:45
    if (!full_from_the_start) Fill(folder);
    a.SetUtc(2026, 12, 16, 10, 31, 1);
    Fire(&a_loop);
    const size_t a_starts = a.launches.size();
    first.reset();  // killed at 10:31:10, restarted at once
    b.SetUtc(2026, 12, 16, 10, 31, 12);
    SHAppDelegate second(&b, &b_loop, MySqlEdition);
    second.applicationDidFinishLaunching();
    EXPECT_TRUE(b.launches.empty());
    b.SetUtc(2026, 12, 16, 10, 32, 1);
    Fire(&b_loop);
    EXPECT_EQ(b.launches.size(), 1u);
    // 10:30 and 10:31 with room for the record made; with none, the
    // minute the first helper began in is let go rather than risked.
    EXPECT_EQ(a_starts, full_from_the_start ? 1u : 2u);
    if (full_from_the_start) {
      ASSERT_FALSE(a.log_lines.empty());
      EXPECT_EQ(a.log_lines[0], "error in lock file \"" + folder +
                                    "/ScheduleHelper.lock\": No space left "
                                    "on device");
    } else {
      EXPECT_EQ(ReadInstanceLock(folder + "/ScheduleHelper.lock", nullptr)
                    ->last_judged_minute,
                MicrosFromUtc(2026, 12, 16, 10, 32, 0) / kMinute);
    }
  }
}

// A record 90 minutes ahead of the clock (synced from a machine whose
// clock runs ahead): nothing is judged until the clock passes it, and one
// line says so, once an episode.
TEST_F(LockTest, ARecordAheadOfTheClockIsSaidOnce) {
  WriteEveryMinute();
  const int64_t now = MicrosFromUtc(2026, 12, 16, 10, 30, 0) / kMinute;
  WriteFileBytes(LockPath(), "4242\n" + std::to_string(now + 90) + "\n", 0600);
  SHAppDelegate first(&first_, &first_loop_, MySqlEdition);
  first.applicationDidFinishLaunching();
  for (int i = 0; i < 5; ++i) {
    first_.now_micros += kMinute;
    Fire(&first_loop_);
  }
  EXPECT_TRUE(first_.launches.empty());
  EXPECT_EQ(first_.log_lines,
            std::vector<std::string>{
                "error in clock: the last judged minute, 2026-12-16 12:00 "
                "UTC, is ahead of the clock, 2026-12-16 10:30 UTC; no minute "
                "is judged until the clock passes it"});
  // Past it, jobs start again; a later step back is a new episode.
  first_.SetUtc(2026, 12, 16, 12, 1, 1);
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 1u);
  first_.SetUtc(2026, 12, 16, 11, 31, 1);
  Fire(&first_loop_);
  first_.now_micros += kMinute;
  Fire(&first_loop_);
  EXPECT_EQ(first_.launches.size(), 1u);
  EXPECT_EQ(first_.log_lines.size(), 2u);
}

}  // namespace
}  // namespace sh
