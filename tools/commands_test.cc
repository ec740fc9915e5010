#include "commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sh::inspect {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() { AddCommands(&app_, table_, &shared_); }

  const std::vector<Command> table_ = CommandTable();
  CLI::App app_;
  SharedOptions shared_;
};

TEST_F(CommandsTest, ListsEveryRowOfTheTableInItsOrder) {
  std::vector<std::string> names;
  for (const Command& command : table_) names.emplace_back(command.name);
  EXPECT_EQ(LinesOf(CommandLines(app_, false)), names);
  EXPECT_EQ(names.back(), "commands");
}

// What the completion reads: value options end in "=", operands follow in
// capitals, --help is left out.
TEST_F(CommandsTest, EachLineGoesOnWithTheCommandsOptionsAndOperands) {
  const std::vector<std::string> lines = LinesOf(CommandLines(app_, true));
  ASSERT_EQ(lines.size(), table_.size());
  for (const char* line : {
           "due --at= SPEC",
           "expand --position= FIELD",
           "next --from= -n= SPEC",
           "explain SPEC",
           "check --json --from= --helper= --user= FILE",
           "week --from= --helper= FILE",
           "run --wait --list --file= --helper= KEY",
           "status --json --helper= --user=",
           "jobs --json --user=",
           "write-cmd TEXT",
           "commands --options",
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << " not in:\n"
        << CommandLines(app_, true);
  }
}

TEST_F(CommandsTest, TheTableNamesEachCommandOnceWithItsHelp) {
  for (size_t i = 0; i < table_.size(); ++i) {
    EXPECT_NE(std::string(table_[i].help), "") << table_[i].name;
    for (size_t j = i + 1; j < table_.size(); ++j) {
      EXPECT_NE(std::string(table_[i].name), table_[j].name);
    }
  }
}

}  // namespace
}  // namespace sh::inspect
