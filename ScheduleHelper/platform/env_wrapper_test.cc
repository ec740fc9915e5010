#include "platform/env_wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sh {
namespace {

// Answers every call with a mark of its own and notes the call's name.
class MarkingEnv : public Env {
 public:
  std::vector<std::string> calls;

  int64_t NowMicros() override { return Note("NowMicros", 1); }
  int64_t MonotonicMicros() override { return Note("MonotonicMicros", 2); }
  void SleepForMicros(int64_t micros) override {
    Note("SleepForMicros " + std::to_string(micros), 0);
  }
  LocalTime ToLocalTime(int64_t micros) override {
    LocalTime fields;
    fields.year = Note("ToLocalTime " + std::to_string(micros), 2031);
    return fields;
  }
  int FirstWeekday() override { return Note("FirstWeekday", 3); }
  TimeSettings DescribeTimeSettings() override {
    TimeSettings settings;
    settings.zone = Text("DescribeTimeSettings");
    return settings;
  }
  void Log(const std::string& message) override { Note("Log " + message, 0); }
  void Log(LogPriority priority, const std::string& message) override {
    Note("Log " + std::to_string(static_cast<int>(priority)) + " " + message,
         0);
  }
  bool FileExists(const std::string& path) override {
    return Note("FileExists " + path, 1);
  }
  FileInfo Stat(const std::string& path) override {
    FileInfo info;
    info.size = Note("Stat " + path, 77);
    return info;
  }
  bool CreateFolders(const std::string& path, uint32_t mode,
                     std::string* error) override {
    *error = "marked";
    return Note("CreateFolders " + path + " " + std::to_string(mode), 1);
  }
  bool ReadFile(const std::string& path, uint64_t max_bytes,
                std::string* contents, FileInfo*, std::string*) override {
    *contents = "marked";
    return Note("ReadFile " + path + " " + std::to_string(max_bytes), 1);
  }
  bool ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                        const std::function<void(std::string_view)>& take,
                        FileInfo*, std::string*) override {
    take("piece");
    return Note("ReadFileInPieces " + path + " " + std::to_string(max_bytes),
                1);
  }
  bool ReadFolder(const std::string& path,
                  const std::function<void(std::string_view)>& visit,
                  std::string*) override {
    visit("marked");
    return Note("ReadFolder " + path, 1);
  }
  std::unique_ptr<PendingFile> WritePendingFile(const std::string& folder,
                                                std::string_view bytes,
                                                std::string*) override {
    Note("WritePendingFile " + folder + " " + std::string(bytes), 0);
    return std::make_unique<MarkedFile>();
  }
  bool ReplacePrivateFile(const std::string& path, std::string_view bytes,
                          std::string*) override {
    return Note("ReplacePrivateFile " + path + " " + std::string(bytes), 1);
  }
  bool AppendToFile(const std::string& path, uint64_t expected_size,
                    std::string_view bytes, std::string*) override {
    return Note("AppendToFile " + path + " " + std::to_string(expected_size) +
                    " " + std::string(bytes),
                true);
  }
  uint32_t EffectiveUid() override { return Note("EffectiveUid", 4321); }
  bool MayUseFolder(const std::string& path, std::string*) override {
    return Note("MayUseFolder " + path, 1);
  }
  bool MayTrustFile(const std::string& path, std::string*) override {
    return Note("MayTrustFile " + path, 1);
  }
  Result<std::string> HomeFolder() override { return Text("HomeFolder"); }
  Result<std::string> ApplicationSupportFolder() override {
    return Text("ApplicationSupportFolder");
  }
  std::string RuntimeFolder() override { return Text("RuntimeFolder"); }
  std::string BundlePath() override { return Text("BundlePath"); }
  bool MayStartProgram(const std::string& path, std::string*) override {
    return Note("MayStartProgram " + path, 1);
  }
  bool Launch(const LaunchRequest& request, long* pid, std::string*) override {
    *pid = 31;
    return Note("Launch " + request.path, 1);
  }
  std::vector<ChildEnd> ReapChildren() override {
    Note("ReapChildren", 0);
    return {ChildEnd{32, 256, 33}};
  }

 private:
  class MarkedFile : public PendingFile {
    bool Publish(const std::string&, std::string*, bool*) override {
      return false;
    }
  };

  int Note(const std::string& call, int mark) {
    calls.push_back(call);
    return mark;
  }
  std::string Text(const std::string& call) {
    calls.push_back(call);
    return "/" + call;
  }
};

TEST(EnvWrapperTest, HandsEveryCallAndItsAnswerThrough) {
  MarkingEnv target;
  EnvWrapper wrapper(&target);
  EXPECT_EQ(wrapper.target(), &target);
  std::string error, contents;
  std::vector<std::string> names;

  EXPECT_EQ(wrapper.NowMicros(), 1);
  EXPECT_EQ(wrapper.MonotonicMicros(), 2);
  wrapper.SleepForMicros(5);
  EXPECT_EQ(wrapper.ToLocalTime(6).year, 2031);
  EXPECT_EQ(wrapper.FirstWeekday(), 3);
  EXPECT_EQ(wrapper.DescribeTimeSettings().zone, "/DescribeTimeSettings");
  wrapper.Log("line");
  wrapper.Log(LogPriority::kInfo, "info");
  EXPECT_TRUE(wrapper.FileExists("/f"));
  EXPECT_EQ(wrapper.Stat("/s").size, 77u);
  EXPECT_TRUE(wrapper.CreateFolders("/d", 0700, &error));
  EXPECT_EQ(error, "marked");
  EXPECT_TRUE(wrapper.ReadFile("/r", 9, &contents, nullptr, nullptr));
  EXPECT_EQ(contents, "marked");
  EXPECT_TRUE(wrapper.ReadFileInPieces(
      "/p", 8, [&](std::string_view piece) { contents = piece; }, nullptr,
      nullptr));
  EXPECT_EQ(contents, "piece");
  EXPECT_TRUE(wrapper.ReadFolder(
      "/l", [&](std::string_view name) { names.emplace_back(name); }, nullptr));
  EXPECT_EQ(names, std::vector<std::string>{"marked"});
  EXPECT_NE(wrapper.WritePendingFile("/w", "bytes", nullptr), nullptr);
  EXPECT_TRUE(wrapper.ReplacePrivateFile("/x", "s", nullptr));
  EXPECT_TRUE(wrapper.AppendToFile("/a", 3, "t", nullptr));
  EXPECT_EQ(wrapper.EffectiveUid(), 4321u);
  EXPECT_TRUE(wrapper.MayUseFolder("/u", nullptr));
  EXPECT_TRUE(wrapper.MayTrustFile("/t", nullptr));
  EXPECT_EQ(wrapper.HomeFolder().value(), "/HomeFolder");
  EXPECT_EQ(wrapper.ApplicationSupportFolder().value(),
            "/ApplicationSupportFolder");
  EXPECT_EQ(wrapper.RuntimeFolder(), "/RuntimeFolder");
  EXPECT_EQ(wrapper.BundlePath(), "/BundlePath");
  EXPECT_TRUE(wrapper.MayStartProgram("/m", nullptr));
  LaunchRequest request;
  request.path = "/p";
  long pid = 0;
  EXPECT_TRUE(wrapper.Launch(request, &pid, nullptr));
  EXPECT_EQ(pid, 31);
  const std::vector<ChildEnd> ended = wrapper.ReapChildren();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].pid, 32);
  EXPECT_EQ(ended[0].wait_status, 256);
  EXPECT_EQ(ended[0].monotonic_micros, 33);

  EXPECT_EQ(target.calls, (std::vector<std::string>{"NowMicros",
                                                    "MonotonicMicros",
                                                    "SleepForMicros 5",
                                                    "ToLocalTime 6",
                                                    "FirstWeekday",
                                                    "DescribeTimeSettings",
                                                    "Log line",
                                                    "Log 6 info",
                                                    "FileExists /f",
                                                    "Stat /s",
                                                    "CreateFolders /d 448",
                                                    "ReadFile /r 9",
                                                    "ReadFileInPieces /p 8",
                                                    "ReadFolder /l",
                                                    "WritePendingFile /w bytes",
                                                    "ReplacePrivateFile /x s",
                                                    "AppendToFile /a 3 t",
                                                    "EffectiveUid",
                                                    "MayUseFolder /u",
                                                    "MayTrustFile /t",
                                                    "HomeFolder",
                                                    "ApplicationSupportFolder",
                                                    "RuntimeFolder",
                                                    "BundlePath",
                                                    "MayStartProgram /m",
                                                    "Launch /p",
                                                    "ReapChildren"}));
}

}  // namespace
}  // namespace sh
