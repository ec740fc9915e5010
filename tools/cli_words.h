// How schedule-inspect speaks on its command line: the parser's refusals in
// the tool's own words, the hint that points at --help, and whether output
// may be coloured.
#ifndef TOOLS_CLI_WORDS_H_
#define TOOLS_CLI_WORDS_H_

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

namespace sh::inspect {

// The refusal `error` of the command-line parser as the tool says it:
// `command` (empty before a command was recognised) first, then what was
// wrong ("-n \"abc\": expected a whole number", "unknown option
// \"--bogus\"", ...). Never the parser's own wording. UsageError adds the
// hint.
// `command_app` (may be null) is the command's parser, which knows what
// kind of value each option takes.
std::string ParseErrorInToolWords(const CLI::ParseError& error,
                                  std::string_view command,
                                  const CLI::App* command_app);

// "; see \"schedule-inspect COMMAND --help\"" (without a command: the
// tool's own --help).
std::string HelpHint(std::string_view command);

// Whether output may carry colour codes: only to a terminal that shows them
// (`TERM` set and not "dumb") and without NO_COLOR.
bool ColourWanted(bool to_terminal, const char* term, const char* no_color);

}  // namespace sh::inspect

#endif  // TOOLS_CLI_WORDS_H_
