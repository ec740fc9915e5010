#include "cli_words.h"

#include <algorithm>
#include <vector>

#include "common.h"

namespace sh::inspect {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The parser's words for what was wrong, read back into the tool's.
std::string Reworded(const CLI::ParseError& error, const CLI::App* command) {
  const std::string_view what = error.what();
  const std::string name = error.get_name();
  if (name == "ConversionError") {
    static constexpr std::string_view kConvert = "Could not convert: ";
    if (StartsWith(what, kConvert)) {
      std::string_view rest = what.substr(kConvert.size());
      const size_t eq = rest.find(" = ");
      if (eq != std::string_view::npos) {
        const std::string option(rest.substr(0, eq));
        const CLI::Option* declared =
            command ? command->get_option_no_throw(option) : nullptr;
        if (declared && declared->get_expected_max() == 0) {
          return option + " takes no value";
        }
        return option + " " + Quoted(rest.substr(eq + 3)) +
               (declared && declared->get_type_name() != "INT"
                    ? ": not a value it takes"
                    : ": expected a whole number");
      }
    }
    const size_t colon = what.find(':');
    if (colon != std::string_view::npos) {
      return std::string(what.substr(0, colon)) + " takes no value";
    }
  }
  // Raised by a command, its name is the command's.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const size_t colon = what.find(": ");
    std::vector<std::string> options, operands;
    if (colon != std::string_view::npos) {
      std::vector<std::string> words = Words(what.substr(colon + 2));
      // Listed last first.
      std::reverse(words.begin(), words.end());
      for (std::string& word : words) {
        (StartsWith(word, "-") && word.size() > 1 ? options : operands)
            .push_back(std::move(word));
      }
    }
    if (!options.empty()) return "unknown option " + Quoted(options[0]);
    if (!operands.empty()) {
      std::string text = "too many operands: ";
      for (size_t i = 0; i < operands.size(); ++i) {
        text += (i ? ", " : "") + Quoted(operands[i]);
      }
      return text;
    }
  }
  if (name == "RequiredError" && !StartsWith(what, "A subcommand")) {
    if (EndsWith(what, " is required")) {
      return "missing " + std::string(what.substr(0, what.size() - 12));
    }
  }
  if (StartsWith(what, "A subcommand") ||
      StartsWith(what, "Requires at least")) {
    return "no command given";
  }
  if (name == "ArgumentMismatch") {
    const size_t colon = what.find(':');
    const std::string option(what.substr(0, colon));
    if (what.find("At Most") != std::string_view::npos) {
      return option + " given more than once";
    }
    if (colon != std::string_view::npos && StartsWith(option, "-")) {
      return option + " needs a value";
    }
  }
  if (name == "ValidationError") {
    const size_t colon = what.find(": ");
    if (colon != std::string_view::npos) {
      return std::string(what.substr(0, colon)) + ": not a value it takes";
    }
  }
  // A refusal this list does not know: still not the parser's sentence
  // case, and still one line.
  return "cannot read the command line";
}

}  // namespace

std::string ParseErrorInToolWords(const CLI::ParseError& error,
                                  std::string_view command,
                                  const CLI::App* command_app) {
  std::string text = Reworded(error, command_app);
  if (!command.empty()) text = std::string(command) + ": " + text;
  return text;
}

std::string HelpHint(std::string_view command) {
  return "; see \"" + std::string(kTool) +
         (command.empty() ? "" : " " + std::string(command)) + " --help\"";
}

bool ColourWanted(bool to_terminal, const char* term, const char* no_color) {
  if (!to_terminal || no_color != nullptr) return false;
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace sh::inspect
