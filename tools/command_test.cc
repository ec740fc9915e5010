#include "command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sh::inspect {
namespace {

struct ProbeOptions {
  int count = 1;
  std::vector<std::string> words;
};

void AddProbeOptions(CLI::App* sub, ProbeOptions* options,
                     SharedOptions* shared) {
  sub->add_option("-n", options->count, "How many");
  sub->add_option("--helper", shared->helper_path, "A helper");
  sub->add_option("SPEC", options->words, "Words");
}

// What the last run saw, for the test to read.
ProbeOptions& Seen() {
  static auto* seen = new ProbeOptions;
  return *seen;
}

int RunProbe(const ProbeOptions& options, Context& context) {
  Seen() = options;
  return static_cast<int>(context.now);
}

TEST(MakeCommandTest, RunSeesWhatTheRowsOptionsParsed) {
  const Command row = MakeCommand<ProbeOptions>(
      "probe", "Probe", AddProbeOptions, RunProbe, &ProbeOptions::words);
  CLI::App app;
  SharedOptions shared;
  CLI::App* sub = app.add_subcommand(row.name, row.help);
  row.add_options(sub, &shared);
  const char* argv[] = {"tool", "probe", "-n", "3", "--helper",
                        "/h",   "0",     "9",  "*"};
  app.parse(static_cast<int>(std::size(argv)), const_cast<char**>(argv));

  ASSERT_TRUE(row.spec_words);
  EXPECT_EQ(row.spec_words(), (std::vector<std::string>{"0", "9", "*"}));
  EXPECT_EQ(shared.helper_path, "/h");
  Context context;
  context.now = 42;
  EXPECT_EQ(row.run(context), 42);
  EXPECT_EQ(Seen().count, 3);
  EXPECT_EQ(Seen().words.size(), 3u);
}

TEST(MakeCommandTest, ARowWithoutATimeOperandHasNoSpecWords) {
  EXPECT_FALSE(
      MakeCommand<ProbeOptions>("probe", "Probe", AddProbeOptions, RunProbe)
          .spec_words);
}

}  // namespace
}  // namespace sh::inspect
