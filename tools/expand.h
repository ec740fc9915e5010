// schedule-inspect expand: the values one field of a time specification
// allows, as the helper's own expansion lists them.
#ifndef TOOLS_EXPAND_H_
#define TOOLS_EXPAND_H_

#include <string>

#include "command.h"

namespace sh::inspect {

struct ExpandOptions {
  int position = 0;  // 0 minute .. 4 day of week
  std::string field;
};

// Prints the values, one a line, in the expansion's order and with its
// repeats; 0, or a usage error for a position outside 0..4.
int RunExpand(const ExpandOptions& options, Context& context);

Command ExpandCommand();

}  // namespace sh::inspect

#endif  // TOOLS_EXPAND_H_
