// SPDX-License-Identifier: Apache-2.0
// How a scenario writes a value: the blanks around it, the "#" comment after
// it, and the double-quoted form with its escapes. Shared by the parser,
// which reads values, and the scenario editor, which writes them back.
#pragma once

#include <string>

namespace fcsim {

// The blanks a scenario ignores around keys and values.
bool IsBlank(char c);

// `s` without the blanks and TABs at either end.
std::string Trim(const std::string& s);

// The value of a hex digit, or -1.
int HexDigit(char c);

// Takes a value as written after "=": plain text up to a "#" comment, or a
// double-quoted text with \\ \" \t \r \n \xHH escapes. On failure returns
// false and says why in `error`.
[[nodiscard]] bool ParseValue(const std::string& raw, std::string& value, std::string& error);

// A value in double quotes with the escapes ParseValue reads.
std::string QuoteValue(const std::string& value);

}  // namespace fcsim
