// SPDX-License-Identifier: Apache-2.0
#include "simserver/scenario_text.h"

#include <cstdio>

namespace fcsim {

// Newline and carriage return don't count, so Trim leaves them in the text.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseValue(const std::string& raw, std::string& value, std::string& error) {
  std::string s = Trim(raw);
  value.clear();
  // Only a leading quote selects the quoted form. Otherwise backslashes stay literal and the first
  // "#" ends the value even without a blank before it: a#b gives a. Empty input succeeds with an
  // empty value.
  if (s.empty() || s[0] != '"') {
    size_t hash = s.find('#');
    value = Trim(hash == std::string::npos ? s : s.substr(0, hash));
    return true;
  }
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\') {
      value += s[i];
      continue;
    }
    // A lone backslash at the end leaves i at s.size(), which the check after the loop reports as
    // unterminated.
    if (++i >= s.size()) break;
    switch (s[i]) {
      case '\\': value += '\\'; break;
      case '"': value += '"'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case 'n': value += '\n'; break;
      case 'x': {
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hex digits";
          return false;
        }
        value += static_cast<char>(hi * 16 + lo);
        // Leaves i on the second digit, as the loop's ++i steps past it. For \x41, hi is 4 and lo
        // is 1, giving byte 65.
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + s[i];
        return false;
    }
  }
  if (i >= s.size()) {
    error = "unterminated quoted value";
    return false;
  }
  std::string rest = Trim(s.substr(i + 1));
  if (!rest.empty() && rest[0] != '#') {
    error = "text after the closing quote";
    return false;
  }
  return true;
}

std::string QuoteValue(const std::string& value) {
  std::string quoted = "\"";
  // Unsigned, so that bytes from 0x80 up compare above 0x7e and print as two hex digits: 0xe9
  // becomes \xe9, without sign extension. A TAB becomes \x09, which ParseValue reads back.
  for (unsigned char c : value) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

}  // namespace fcsim
