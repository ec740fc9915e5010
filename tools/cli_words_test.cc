#include "cli_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sh::inspect {
namespace {

struct Probe {
  int count = 1;
  int position = 0;
  bool json = false;
  std::string at;
  std::string field;
};

// What the parser refuses in `args` (after the tool's name), in the tool's
// words; "" when it accepts them.
std::string Refusal(std::vector<std::string> args) {
  CLI::App app{"probe", "tool"};
  app.require_subcommand(1, 1);
  Probe probe;
  CLI::App* sub = app.add_subcommand("probe", "Probe");
  sub->add_option("-n", probe.count, "How many");
  sub->add_option("--position", probe.position, "Which")->required();
  sub->add_flag("--json", probe.json, "JSON");
  sub->add_option("--at", probe.at, "When");
  sub->add_option("FIELD", probe.field, "Text")->required();
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return ParseErrorInToolWords(e, *sub ? "probe" : "", sub);
  }
  return "";
}

TEST(ParseErrorInToolWordsTest, SaysWhatWasWrongInTheToolsWords) {
  const struct {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"probe", "-n", "abc", "--position", "0", "x"},
       "probe: -n \"abc\": expected a whole number"},
      {{"probe", "--position", "x", "f"},
       "probe: --position \"x\": expected a whole number"},
      {{"probe", "f"}, "probe: missing --position"},
      {{"probe", "--position", "0"}, "probe: missing FIELD"},
      {{"probe", "--position", "0", "f", "--position", "1"},
       "probe: --position given more than once"},
      {{"probe", "--position", "0", "f", "--bogus"},
       "probe: unknown option \"--bogus\""},
      {{"probe", "--position", "0", "f", "g", "h"},
       "probe: too many operands: \"g\", \"h\""},
      {{"probe", "--position", "0", "f", "--at"}, "probe: --at needs a value"},
      {{"probe", "--position", "0", "f", "--json=maybe"},
       "probe: --json takes no value"},
      {{}, "no command given"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    const std::string words = Refusal(c.args);
    EXPECT_EQ(words, c.words) << line;
    // Never the parser's own sentences.
    for (const char* parser : {"Could not convert", "is required",
                               "not expected", "At Most", "Expected"}) {
      EXPECT_EQ(words.find(parser), std::string::npos) << line;
    }
  }
}

TEST(HelpHintTest, NamesTheCommandsHelp) {
  EXPECT_EQ(HelpHint("next"), "; see \"schedule-inspect next --help\"");
  EXPECT_EQ(HelpHint(""), "; see \"schedule-inspect --help\"");
}

TEST(ColourWantedTest, OnlyToATerminalThatShowsIt) {
  const struct {
    bool terminal;
    const char* term;
    const char* no_color;
    bool colour;
  } cases[] = {
      {true, "xterm-256color", nullptr, true},
      {true, "dumb", nullptr, false},
      {true, "", nullptr, false},
      {true, nullptr, nullptr, false},
      {true, "xterm", "1", false},
      {true, "xterm", "", false},  // NO_COLOR set at all
      {false, "xterm", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColourWanted(c.terminal, c.term, c.no_color), c.colour)
        << c.terminal << " " << (c.term ? c.term : "(unset)") << " "
        << (c.no_color ? c.no_color : "(unset)");
  }
}

}  // namespace
}  // namespace sh::inspect
