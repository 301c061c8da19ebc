// What the plan checker knows of values and names beyond the XML: whether a
// parameter's text is what its kind reads it as (a decimal number, a time in
// ms, a hexadecimal mask, a flag, a baud rate the line can take), and which
// known name a misspelt one was meant to be.
#pragma once

#include <string>
#include <vector>

#include "kinds/kind_table.h"

namespace zvstation {

// "" when `value` is a good `type`; else what the value must be, for a
// message "NAME is WHAT, not 'VALUE'" (e.g. "a time in ms, a whole number
// such as 3000").
std::string ValueProblem(kinds::ValueType type, const std::string& value);

// The baud rates the serial line of this system can be set to.
const std::vector<long>& LineBaudRates();

// The name of `known` that `name` most likely misspells (letter case, one
// or two letters wrong, missing, extra or swapped); "" when none is close.
std::string ClosestName(const std::string& name, const std::vector<std::string>& known);

}  // namespace zvstation
