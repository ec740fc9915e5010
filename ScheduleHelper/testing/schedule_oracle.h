// The schedule reader checked against libplist: both readings of a file are
// told as one canonical text (jobs in order with their time and arguments
// or problem, and the environment), so that agreement is equality.
#ifndef SCHEDULEHELPER_TESTING_SCHEDULE_ORACLE_H_
#define SCHEDULEHELPER_TESTING_SCHEDULE_ORACLE_H_

#include <optional>
#include <string>
#include <string_view>

#include "schedule/schedule_reader.h"
#include "testing/key_tables.h"

namespace sh {

// What the helper takes from `schedule`, as text: each job's plain keys
// (those of the table it was read with) too, with the refusal of a value
// against its key's own rules.
std::string DescribeSchedule(const Schedule& schedule);

// What the reader makes of `bytes` with the job keys of `keys`, as text:
// the schedule as above, or "no schedule: " and the reason.
std::string Describe(std::string_view bytes,
                     const KeyTable& keys = KeyTable::Helper());

// The same, derived from libplist's tree of `bytes` by the helper's rules;
// nullopt when libplist reads no dictionary from them. libplist must
// survive `bytes` (it does not survive every file).
std::optional<std::string> DescribeWithLibplist(
    std::string_view bytes, const KeyTable& keys = KeyTable::Helper());

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_SCHEDULE_ORACLE_H_
