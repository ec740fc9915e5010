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
  Status CreateFolders(const std::string& path, uint32_t mode) override {
    Note("CreateFolders " + path + " " + std::to_string(mode), 1);
    return Failure{"marked", FailureCode::kExists};
  }
  Status ReadFile(const std::string& path, uint64_t max_bytes,
                  std::string* contents, FileInfo*) override {
    *contents = "marked";
    Note("ReadFile " + path + " " + std::to_string(max_bytes), 1);
    return {};
  }
  Status ReadFileInPieces(const std::string& path, uint64_t max_bytes,
                          const std::function<void(std::string_view)>& take,
                          FileInfo*) override {
    take("piece");
    Note("ReadFileInPieces " + path + " " + std::to_string(max_bytes), 1);
    return {};
  }
  Status ReadFolder(
      const std::string& path,
      const std::function<void(std::string_view)>& visit) override {
    visit("marked");
    Note("ReadFolder " + path, 1);
    return {};
  }
  Result<std::unique_ptr<PendingFile>> WritePendingFile(
      const std::string& folder, std::string_view bytes) override {
    Note("WritePendingFile " + folder + " " + std::string(bytes), 0);
    return std::unique_ptr<PendingFile>(std::make_unique<MarkedFile>());
  }
  Status ReplacePrivateFile(const std::string& path,
                            std::string_view bytes) override {
    Note("ReplacePrivateFile " + path + " " + std::string(bytes), 1);
    return {};
  }
  Status AppendToFile(const std::string& path, uint64_t expected_size,
                      std::string_view bytes) override {
    Note("AppendToFile " + path + " " + std::to_string(expected_size) + " " +
             std::string(bytes),
         1);
    return {};
  }
  uint32_t EffectiveUid() override { return Note("EffectiveUid", 4321); }
  Status MayUseFolder(const std::string& path) override {
    Note("MayUseFolder " + path, 1);
    return {};
  }
  Status MayTrustFile(const std::string& path) override {
    Note("MayTrustFile " + path, 1);
    return {};
  }
  Result<std::string> HomeFolder() override { return Text("HomeFolder"); }
  Result<std::string> ApplicationSupportFolder() override {
    return Text("ApplicationSupportFolder");
  }
  std::string RuntimeFolder() override { return Text("RuntimeFolder"); }
  std::string BundlePath() override { return Text("BundlePath"); }
  Status MayStartProgram(const std::string& path) override {
    Note("MayStartProgram " + path, 1);
    return {};
  }
  Result<long> Launch(const LaunchRequest& request) override {
    Note("Launch " + request.path, 1);
    return 31L;
  }
  std::vector<ChildEnd> ReapChildren() override {
    Note("ReapChildren", 0);
    return {ChildEnd{32, 256, 33}};
  }

 private:
  class MarkedFile : public PendingFile {
    Status Publish(const std::string&) override { return Failure{"marked"}; }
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
  std::string contents;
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
  // A failure comes through whole: its words and its code.
  const Status made = wrapper.CreateFolders("/d", 0700);
  EXPECT_EQ(made.error(), "marked");
  EXPECT_EQ(made.code(), FailureCode::kExists);
  EXPECT_TRUE(wrapper.ReadFile("/r", 9, &contents, nullptr));
  EXPECT_EQ(contents, "marked");
  EXPECT_TRUE(wrapper.ReadFileInPieces(
      "/p", 8, [&](std::string_view piece) { contents = piece; }, nullptr));
  EXPECT_EQ(contents, "piece");
  EXPECT_TRUE(
      wrapper
          .ReadFolder("/l",
                      [&](std::string_view name) { names.emplace_back(name); })
          .ok());
  EXPECT_EQ(names, std::vector<std::string>{"marked"});
  EXPECT_TRUE(wrapper.WritePendingFile("/w", "bytes").ok());
  EXPECT_TRUE(wrapper.ReplacePrivateFile("/x", "s").ok());
  EXPECT_TRUE(wrapper.AppendToFile("/a", 3, "t").ok());
  EXPECT_EQ(wrapper.EffectiveUid(), 4321u);
  EXPECT_TRUE(wrapper.MayUseFolder("/u").ok());
  EXPECT_TRUE(wrapper.MayTrustFile("/t").ok());
  EXPECT_EQ(wrapper.HomeFolder().value(), "/HomeFolder");
  EXPECT_EQ(wrapper.ApplicationSupportFolder().value(),
            "/ApplicationSupportFolder");
  EXPECT_EQ(wrapper.RuntimeFolder(), "/RuntimeFolder");
  EXPECT_EQ(wrapper.BundlePath(), "/BundlePath");
  EXPECT_TRUE(wrapper.MayStartProgram("/m").ok());
  LaunchRequest request;
  request.path = "/p";
  const Result<long> pid = wrapper.Launch(request);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 31);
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
