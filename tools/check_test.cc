#include "check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inspect_test_util.h"
#include "schedule/schedule_file.h"

namespace sh::inspect {
namespace {

constexpr int64_t kNowForTests = 1797494400;  // 2026-12-17 08:00 UTC

class CheckScheduleTest : public ::testing::Test {
 protected:
  CheckScheduleTest() : zone_("UTC") {
    helper_bundle_ = folder_.path() +
                     "/Host.app/Contents/Library/LoginItems/"
                     "ScheduleHelper.app";
    host_ =
        folder_.path() + "/Host.app/Contents/MacOS/Corvada Fundix for MySQL";
  }
  CheckReport Check(const std::string& file, int first_weekday = 0,
                    bool check_host = true) {
    PosixEnv env(OptionsWith(first_weekday, helper_bundle_));
    return CheckSchedule(
        &env, file, 1,
        FirstInstantAtOrAfter(&env, Minute(2026, 12, 16, 10, 30)), check_host);
  }
  void StageHost() {
    WriteFileBytes(
        folder_.At("Host.app/Contents/MacOS/Corvada Fundix for MySQL"),
        "#!/bin/sh\n", 0755);
  }

  ScopedTimeZone zone_;
  TempDir folder_;
  std::string helper_bundle_;
  std::string host_;
};

TEST_F(CheckScheduleTest, AGoodScheduleHasNoProblems) {
  StageHost();
  std::string file = folder_.WriteFile(
      "schedule.plist",
      ScheduleXml("<key>Jobs</key><dict>"
                  "<key>backup</key><dict><key>time</key><string>30 2 * * 1-5"
                  "</string><key>command</key><array><string>--backup</string>"
                  "<string>main db</string></array></dict>"
                  "</dict><key>oci</key><dict><key>LANG</key><string>C.UTF-8"
                  "</string><key>PATH</key><string>/usr/bin:/bin</string>"
                  "<key>HOME</key><string>/home/u</string></dict>"));
  CheckReport report = Check(file);
  ASSERT_TRUE(report.readable) << report.error;
  EXPECT_EQ(report.ProblemCount(), 0u) << CheckText(report);
  EXPECT_EQ(report.host.path, host_);
  EXPECT_TRUE(report.host.checked);
  EXPECT_TRUE(report.host.usable);
  EXPECT_EQ(report.environment_source, "oci");
  EXPECT_EQ(report.environment_variables, 3u);
  ASSERT_EQ(report.jobs.size(), 1u);
  EXPECT_EQ(report.jobs[0].key, "backup");
  EXPECT_EQ(report.jobs[0].time, "30 2 * * 1-5");
  EXPECT_EQ(report.jobs[0].command,
            (std::vector<std::string>{"--backup", "main db"}));
  ASSERT_TRUE(report.jobs[0].next_due);
  EXPECT_EQ(FormatLocalTime(*report.jobs[0].next_due),
            "2026-12-17 02:30 +0000");
}

TEST_F(CheckScheduleTest, ReportsEveryKindOfProblem) {
  std::string file = folder_.WriteFile(
      "schedule.plist",
      ScheduleXml("<key>Jobs</key><dict>"
                  "<key>names</key><dict><key>time</key><string>0 9 * * mon"
                  "</string><key>command</key><array/></dict>"
                  "<key>no-command</key><dict><key>time</key><string>0 9 * * *"
                  "</string></dict>"
                  "<key>bad-command</key><dict><key>time</key><string>0 9 * * *"
                  "</string><key>command</key><array><integer>1</integer>"
                  "</array></dict>"
                  "<key>no-time</key><dict><key>command</key><array/></dict>"
                  "<key>number-time</key><dict><key>time</key><integer>5"
                  "</integer><key>command</key><array/></dict>"
                  "<key>not-a-dict</key><string>x</string>"
                  "<key>never</key><dict><key>time</key><string>0 0 30 2 *"
                  "</string><key>command</key><array/></dict>"
                  "</dict><key>oci</key><array/>"));
  CheckReport report = Check(file);
  ASSERT_TRUE(report.readable) << report.error;
  auto job = [&](const std::string& key) -> const JobReport& {
    for (const JobReport& j : report.jobs) {
      if (j.key == key) return j;
    }
    ADD_FAILURE() << "no job " << key;
    static JobReport none;
    return none;
  };
  // Whether a finding of that severity has `part` in its message.
  auto has = [](const std::vector<Finding>& findings, const std::string& part,
                Severity severity = Severity::kError) {
    for (const Finding& f : findings) {
      if (f.message.find(part) != std::string::npos) {
        return f.severity == severity;
      }
    }
    return false;
  };
  EXPECT_EQ(report.jobs.size(), 7u);
  EXPECT_TRUE(has(report.findings, "does not exist")) << CheckText(report);
  EXPECT_TRUE(has(report.findings, "oci is not a dictionary of strings"));
  EXPECT_TRUE(has(job("names").findings, "\"mon\" is not a plain number",
                  Severity::kWarning));
  EXPECT_EQ(FormatLocalTime(*job("names").next_due),
            "2026-12-20 09:00 +0000");  // a Sunday
  EXPECT_TRUE(has(job("no-command").findings, "no command"));
  EXPECT_TRUE(has(job("bad-command").findings, "not a string"));
  EXPECT_TRUE(has(job("no-time").findings, "no time: never due"));
  EXPECT_TRUE(has(job("number-time").findings, "time is not a string"));
  EXPECT_TRUE(has(job("not-a-dict").findings, "not a dictionary"));
  EXPECT_TRUE(has(job("never").findings, "never due"));
  EXPECT_EQ(job("never").next_due, std::nullopt);
  EXPECT_GE(report.ProblemCount(), 9u);
}

TEST_F(CheckScheduleTest, OciProblemsAndAnEmptyOci) {
  StageHost();
  const struct {
    const char* oci;
    const char* warning;
  } cases[] = {
      {"<key>oci</key><dict><key>A</key><integer>1</integer></dict>",
       "oci value of A is not a string"},
      {"<key>oci</key><dict><key>A=B</key><string>x</string></dict>",
       "holds '='"},
      {"<key>oci</key><dict/>", "oci is empty"},
  };
  for (const auto& c : cases) {
    std::string file = folder_.WriteFile(
        "schedule.plist",
        ScheduleXml(std::string("<key>Jobs</key><dict/>") + c.oci));
    CheckReport report = Check(file);
    ASSERT_EQ(report.findings.size(), 1u) << CheckText(report);
    EXPECT_NE(report.findings[0].message.find(c.warning), std::string::npos)
        << report.findings[0].message;
  }
}

TEST_F(CheckScheduleTest, AgreesWithTheHelperOnWhichFilesItReads) {
  StageHost();
  const std::string good = ScheduleXml(
      "<key>Jobs</key><dict><key>a</key><dict><key>time</key>"
      "<string>* * * * *</string><key>command</key><array/></dict>"
      "</dict>");
  const struct {
    std::string contents;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {good, 0600, getuid()},
      {good, 0620, getuid()},  // group may write: accepted
      {good, 0602, getuid()},  // others may write: refused
      {good, 0600, getuid() + 4242},
      {"not a property list", 0600, getuid()},
      {"<?xml version=\"1.0\"?><plist><array/></plist>", 0600, getuid()},
      {"", 0600, getuid()},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string file = dir.At("schedule.plist");
    WriteFileBytes(file, c.contents, c.mode);
    if (c.owner != getuid() && chown(file.c_str(), c.owner, -1) != 0) {
      continue;  // not root: this case cannot be set up
    }
    InspectEnv env(OptionsWith(0, helper_bundle_));  // keeps log lines
    const bool helper_reads =
        LoadSchedule(&env, ScheduleFilePath(dir.path())).schedule != nullptr;
    CheckReport report = Check(file);
    bool refused = false;
    for (const Finding& f : report.findings) {
      refused |=
          f.code == "untrusted-schedule" && f.severity == Severity::kError;
    }
    EXPECT_EQ(report.readable && !refused, helper_reads)
        << c.contents << " mode " << std::oct << c.mode;
  }
}

TEST_F(CheckScheduleTest, JsonReportParsesBack) {
  std::string file = folder_.WriteFile(
      "schedule.plist",
      ScheduleXml("<key>Jobs</key><dict><key>tab\tkey \"q\"</key><dict>"
                  "<key>time</key><string>0 9 * * *\n</string>"
                  "<key>command</key><array><string>a b</string></array>"
                  "</dict></dict>"));
  nlohmann::json parsed = nlohmann::json::parse(CheckJson(Check(file)).dump());
  EXPECT_EQ(parsed["schema_version"], kCheckSchemaVersion);
  EXPECT_EQ(parsed["file"], file);
  EXPECT_EQ(parsed["state"], "problems");
  EXPECT_EQ(parsed["checked_from"], "2026-12-16T10:30:00+00:00");
  ASSERT_EQ(parsed["jobs"].size(), 1u);
  EXPECT_EQ(parsed["jobs"][0]["key"], "tab\tkey \"q\"");
  EXPECT_EQ(parsed["jobs"][0]["time"], "0 9 * * *\n");
  EXPECT_EQ(parsed["jobs"][0]["command"], nlohmann::json::array({"a b"}));
  EXPECT_EQ(parsed["jobs"][0]["next_due"], "2026-12-20T09:00:00+00:00")
      << parsed.dump();
  const nlohmann::json& findings = parsed["jobs"][0]["findings"];
  ASSERT_GE(findings.size(), 1u);
  for (const auto& f : findings) {
    for (const char* member : {"code", "severity", "field", "message", "fix"}) {
      EXPECT_TRUE(f.contains(member)) << f.dump();
    }
  }
  EXPECT_EQ(parsed["errors"].get<size_t>() + parsed["warnings"].get<size_t>(),
            parsed["findings"].size() + findings.size());

  nlohmann::json missing = nlohmann::json::parse(
      CheckJson(Check(folder_.path() + "/missing.plist")).dump());
  EXPECT_EQ(missing["state"], "missing");
  folder_.WriteFile("folder/x", "");
  nlohmann::json unreadable = nlohmann::json::parse(
      CheckJson(Check(folder_.path() + "/folder")).dump());
  EXPECT_EQ(unreadable["state"], "unreadable");
  EXPECT_NE(unreadable["error"].get<std::string>().find("cannot read"),
            std::string::npos);
}

TEST_F(CheckScheduleTest, FindingsSaySeverityAndFix) {
  const std::string file = folder_.At("schedule.plist");
  WriteFileBytes(file, ScheduleXml("<key>jobs</key><dict/>"), 0602);
  CheckReport report = Check(file, 0, /*check_host=*/false);
  EXPECT_FALSE(report.host.checked);
  auto find = [&](const std::string& code) -> Finding {
    for (const Finding& f : report.findings) {
      if (f.code == code) return f;
    }
    ADD_FAILURE() << "no " << code << " in " << CheckText(report);
    return {};
  };
  EXPECT_EQ(find("untrusted-schedule").severity, Severity::kError);
  EXPECT_EQ(find("untrusted-schedule").fix, "chmod o-w " + Quoted(file));
  EXPECT_EQ(find("key-case").message,
            "\"jobs\" is not \"Jobs\" (keys are case-sensitive)");

  const struct {
    const char* spec;
    int first_weekday;
    const char* code;
    const char* fix;
  } specs[] = {
      {"0 9 * * mon", 0, "not-a-number",
       "write 1 for Monday (this locale's week starts on Sunday)"},
      {"0 9 * * mon", 1, "not-a-number",
       "write 0 for Monday (this locale's week starts on Monday)"},
      {"@daily", 0, "too-few-fields", "write 0 0 * * *"},
      {"0 9 * * 7", 0, "out-of-range", "Sunday is 0 here: write 0"},
      {"0 9 * * 7", 1, "out-of-range", "Sunday is 6 here: write 6"},
      {" 0 9 * * *", 0, "stray-space", "write \"0 9 * * *\""},
  };
  for (const auto& c : specs) {
    bool found = false;
    for (const Finding& f : ExplainSpec(c.spec, c.first_weekday).findings) {
      if (f.code != c.code) continue;
      found = true;
      EXPECT_EQ(f.fix, c.fix) << c.spec;
      EXPECT_EQ(f.severity, Severity::kWarning);
    }
    EXPECT_TRUE(found) << c.spec << " gives no " << c.code;
  }
}

// Each finding once: a spec with too few fields is one error that carries
// the fix, not a warning and an error that both give it.
TEST_F(CheckScheduleTest, ANeverDueSpecIsOneFinding) {
  const std::string file = folder_.WriteFile(
      "schedule.plist",
      ScheduleXml("<key>Jobs</key><dict><key>d</key><dict><key>time</key>"
                  "<string>@daily</string><key>command</key><array/></dict>"
                  "</dict>"));
  CheckReport report = Check(file, 0, false);
  ASSERT_EQ(report.jobs.size(), 1u);
  size_t fixes = 0;
  for (const Finding& f : report.jobs[0].findings) {
    fixes += f.fix == "write 0 0 * * *";
    EXPECT_NE(f.code, "too-few-fields");
  }
  EXPECT_EQ(fixes, 1u) << CheckText(report);
  const std::string text = CheckText(report);
  EXPECT_NE(
      text.find("  error: never due: it has fewer than five fields: write 0 0 "
                "* * *\n"),
      std::string::npos)
      << text;
}

TEST_F(CheckScheduleTest, AnOciWithoutPathOrHomeIsWarned) {
  const struct {
    const char* oci;
    bool path_warned;
    bool home_warned;
  } cases[] = {
      {"<key>LANG</key><string>C.UTF-8</string>", true, true},
      {"<key>LANG</key><string>C</string><key>PATH</key><string>/bin</string>",
       false, true},
      {"<key>HOME</key><string>/h</string><key>PATH</key><string>/bin"
       "</string>",
       false, false},
      {"<key>PATHS</key><string>/bin</string><key>HOMES</key><string>/h"
       "</string>",
       true, true},
      {"", false, false},  // empty: its own warning, not these
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file =
        dir.WriteFile("schedule.plist",
                      ScheduleXml("<key>Jobs</key><dict/><key>oci</key><dict>" +
                                  std::string(c.oci) + "</dict>"));
    chmod(file.c_str(), 0600);
    CheckReport report = Check(file, 0, false);
    size_t path = 0, home = 0;
    for (const Finding& f : report.findings) {
      if (f.code == "oci-without-path") {
        ++path;
        // What is lost: the user's search path.
        EXPECT_NE(f.message.find("a shell's default path (/bin:/usr/bin), not "
                                 "the user's"),
                  std::string::npos)
            << f.message;
      }
      if (f.code == "oci-without-home") {
        ++home;
        EXPECT_EQ(f.fix.rfind("add HOME to oci", 0), 0u) << f.fix;
      }
    }
    EXPECT_EQ(path, c.path_warned ? 1u : 0u) << c.oci << "\n"
                                             << CheckText(report);
    EXPECT_EQ(home, c.home_warned ? 1u : 0u) << c.oci << "\n"
                                             << CheckText(report);
  }
}

// Each entry is judged by its own keys, whatever the rest of the file
// holds, and its hints stay beside the findings about its time.
TEST_F(CheckScheduleTest, KeyHintsJudgeEachEntryByItsOwnKeys) {
  const std::string file = folder_.WriteFile(
      "schedule.plist",
      ScheduleXml(
          "<key>Jobs</key><dict>"
          // A miscased key beside a valid time: the hint is kept.
          "<key>miscased</key><dict><key>time</key><string>0 9 * * *</string>"
          "<key>Command</key><array/></dict>"
          // Another job's key holds "Time": no hint for this one.
          "<key>Timesheet export</key><dict><key>time</key><string>0 9 * * *"
          "</string><key>command</key><array/></dict>"
          "<key>timeless</key><dict><key>command</key><array/></dict>"
          // A typo, and a word near nothing the helper reads.
          "<key>typo</key><dict><key>tme</key><string>0 9 * * *</string>"
          "<key>command</key><array/></dict>"
          "<key>extra</key><dict><key>time</key><string>0 9 * * *</string>"
          "<key>command</key><array/><key>colour</key><string>red</string>"
          "</dict>"
          // The right key present too: the other is only unknown.
          "<key>both</key><dict><key>time</key><string>0 9 * * *</string>"
          "<key>command</key><array/><key>Command</key><array/></dict>"
          "</dict><key>ocI</key><dict/>"));
  CheckReport report = Check(file, 0, false);
  ASSERT_TRUE(report.readable) << report.error;
  // The findings of each job as "code: message: fix".
  auto said = [&](const std::string& key) {
    std::vector<std::string> lines;
    for (const JobReport& job : report.jobs) {
      if (job.key != key) continue;
      for (const Finding& f : job.findings) {
        lines.push_back(f.code + ": " + f.message + ": " + f.fix);
      }
    }
    return lines;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(said("miscased"),
            (Lines{"key-case: \"Command\" is not \"command\" (keys are "
                   "case-sensitive): write command",
                   "bad-command: no command: the job would not start: write "
                   "command as an array of strings"}));
  EXPECT_EQ(said("Timesheet export"), Lines{});
  EXPECT_EQ(said("timeless"), Lines{"no-time: no time: never due: "});
  EXPECT_EQ(said("typo"),
            (Lines{"unknown-key: unknown key \"tme\": the helper ignores it; "
                   "did you mean \"time\"?: write time",
                   "no-time: no time: never due: "}));
  EXPECT_EQ(said("extra"),
            Lines{"unknown-key: unknown key \"colour\": the helper ignores "
                  "it: remove it"});
  EXPECT_EQ(said("both"),
            Lines{"unknown-key: unknown key \"Command\": the helper ignores "
                  "it: remove it"});
  ASSERT_EQ(report.findings.size(), 1u) << CheckText(report);
  EXPECT_EQ(report.findings[0].code, "key-case");
  EXPECT_EQ(report.findings[0].field, "oci");
  EXPECT_EQ(report.findings[0].message,
            "\"ocI\" is not \"oci\" (keys are case-sensitive)");
}

// Only the helper's own file may be missing (nothing is scheduled); a file
// named on the command line must be there.
TEST_F(CheckScheduleTest, ANamedFileThatIsMissingIsAnError) {
  PosixEnv env(OptionsWith(0, helper_bundle_));
  const std::string path = folder_.At("nosuch.plist");
  const CheckReport named = CheckSchedule(
      &env, LoadForTool(&env, path, /*named=*/true), 1, kNowForTests, false);
  EXPECT_FALSE(named.missing);
  EXPECT_FALSE(named.readable);
  EXPECT_EQ(named.error, path + " does not exist");
  EXPECT_EQ(CheckJson(named)["state"], "unreadable");
  const CheckReport own =
      CheckSchedule(&env, LoadForTool(&env, path), 1, kNowForTests, false);
  EXPECT_TRUE(own.missing);
  EXPECT_EQ(CheckJson(own)["state"], "missing");
}

TEST_F(CheckScheduleTest, KeysAreEscapedAsInTheLog) {
  const std::string file = folder_.WriteFile(
      "schedule.plist",
      ScheduleXml("<key>Jobs</key><dict><key>evil\u202Etxt.exe</key><dict>"
                  "<key>time</key><string>0 9 * * *</string><key>command"
                  "</key><array/></dict></dict>"));
  const std::string text = CheckText(Check(file, 0, false));
  EXPECT_NE(text.find("job \"evil\\u202etxt.exe\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
}

TEST_F(CheckScheduleTest, AFileThatIsNoPropertyListNamesLineAndColumn) {
  const struct {
    const char* contents;
    const char* error;
  } cases[] = {
      {"not a property list",
       " is not a property list: syntax error at line "
       "1, column 1"},
      {"<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
       "  <key>Jobs</key><dict></key>\n</dict></plist>\n",
       " is not a property list: mismatched tag at line 3, column 26"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.WriteFile("schedule.plist", c.contents);
    CheckReport report = Check(file, 0, false);
    EXPECT_FALSE(report.readable);
    EXPECT_EQ(report.error, file + c.error);
  }
}

// How each code is worded, from the code, its detail and where the reader
// stopped, never from the reason's text: a detail that reads like a
// position is not one.
TEST(FileFailureTest, EveryCodeIsWordedFromItsFields) {
  using C = ScheduleCode;
  const struct {
    ScheduleFailure failure;
    const char* words;  // after or around the path "P"
  } cases[] = {
      {{C::kNotAPlist, "syntax error", 1, 1},
       "P is not a property list: syntax error at line 1, column 1"},
      {{C::kNotAPlist, "not a property list element", 2, 5},
       "P is not a property list at line 2, column 5"},
      {{C::kNotAPlist, "a value at line 9, column 4"},
       "P is not a property list: a value at line 9, column 4"},
      {{C::kIncomplete, ""}, "P is not a property list"},
      {{C::kDamaged, ""}, "P is not a property list"},
      {{C::kMalformed, "a dictionary key that is not a string"},
       "P is not a property list: a dictionary key that is not a string"},
      {{C::kOutOfMemory, ""}, "P is not a property list: out of memory"},
      {{C::kStopped, ""}, "P is not a property list: not read: stopping"},
      {{C::kRootNotDictionary, ""}, "P has no dictionary at its root"},
      {{C::kTooDeep, "512"},
       "the helper refuses P: nested deeper than 512 "
       "levels"},
      {{C::kNotRegularFile, "a folder"},
       "cannot read P: not a regular file but a folder"},
      {{C::kUnreadable, "Input/output error"},
       "cannot read P: Input/output error"},
      {{C::kUntrusted, "writable by others"},
       "the helper refuses P: writable by others"},
  };
  for (const auto& c : cases) {
    LoadedFile file;
    file.path = "P";
    file.load.state = ScheduleLoad::State::kRefused;
    file.load.failure = c.failure;
    EXPECT_EQ(FileFailure(file), c.words) << CodeName(c.failure.code);
  }
}

// Root judging a user's file offers no fix that takes it from the user, and
// --user judges it with that user's uid and home.
TEST_F(CheckScheduleTest, AUsersFileAsRootAndAsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uint32_t kUser = 4242;
  const UserAccount account{kUser, "someone", folder_.At("home")};
  std::unique_ptr<InspectEnv> as_user = EnvForUser(account, helper_bundle_);
  const std::string support = folder_.At(kProductFolder);
  const std::string file = support + "/schedule.plist";
  WriteFileBytes(file,
                 ScheduleXml("<key>Jobs</key><dict/><key>oci</key><dict><key>"
                             "PATH</key><string>/bin</string><key>HOME</key>"
                             "<string>/home/someone</string></dict>"),
                 0600);
  for (const std::string& path :
       {folder_.At("home"), folder_.At("home/.local"),
        folder_.At("home/.local/share"),
        folder_.At("home/.local/share/Quillbrook Labs"),
        folder_.At("home/.local/share/Quillbrook Labs/Corvada CC"), support,
        file}) {
    ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0) << path;
  }

  // The default file is the user's, found below its home.
  Result<std::string> found = ScheduleFileOrDefault(as_user.get(), 1, "");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, file);
  const int64_t now =
      FirstInstantAtOrAfter(as_user.get(), Minute(2026, 12, 16, 10, 30));
  CheckReport mine = CheckSchedule(as_user.get(), file, 1, now, false);
  EXPECT_EQ(mine.ProblemCount(), 0u) << CheckText(mine);

  // As root, the same file is refused, and the fix is not "chown 0".
  CheckReport root = Check(file, 0, false);
  bool refused = false;
  for (const Finding& f : root.findings) {
    if (f.code != "untrusted-schedule") continue;
    refused = true;
    EXPECT_EQ(f.fix.find("chown"), std::string::npos) << f.fix;
    EXPECT_NE(f.fix.find("--user"), std::string::npos) << f.fix;
  }
  EXPECT_TRUE(refused) << CheckText(root);
}

}  // namespace
}  // namespace sh::inspect
