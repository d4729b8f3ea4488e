// SPDX-License-Identifier: Apache-2.0
#include "vendors/emulex/query_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

const char kQueryLinePattern[] =
    "HBA=(.+),.*PCI ID=(\\w{1,4}),.*VID=(\\w{1,4}),.*SSID=(\\w{1,4}),.*SVID=(\\w{1,4}),"
    ".*Firmware=(.+),.*Boot Code=([\\w\\.]+).*";

namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
constexpr int kGroups = 7;

enum class CharClass { kAny, kWord, kWordOrDot };

// The pattern as a sequence: literal texts and greedy repeats of one class.
struct Token {
  const char* literal;  // a literal text, or nullptr for a repeat
  CharClass chars;
  std::size_t min;
  std::size_t max;
  int group;  // the capture group the repeat fills, 0 for none
};

constexpr Token Literal(const char* text) { return {text, CharClass::kAny, 0, 0, 0}; }
constexpr Token Repeat(CharClass chars, std::size_t min, std::size_t max, int group = 0) {
  return {nullptr, chars, min, max, group};
}

// kQueryLinePattern, token by token; it begins with a literal.
constexpr Token kTokens[] = {
    Literal("HBA="),       Repeat(CharClass::kAny, 1, kUnbounded, 1),  Literal(","),
    Repeat(CharClass::kAny, 0, kUnbounded),
    Literal("PCI ID="),    Repeat(CharClass::kWord, 1, 4, 2),         Literal(","),
    Repeat(CharClass::kAny, 0, kUnbounded),
    Literal("VID="),       Repeat(CharClass::kWord, 1, 4, 3),         Literal(","),
    Repeat(CharClass::kAny, 0, kUnbounded),
    Literal("SSID="),      Repeat(CharClass::kWord, 1, 4, 4),         Literal(","),
    Repeat(CharClass::kAny, 0, kUnbounded),
    Literal("SVID="),      Repeat(CharClass::kWord, 1, 4, 5),         Literal(","),
    Repeat(CharClass::kAny, 0, kUnbounded),
    Literal("Firmware="),  Repeat(CharClass::kAny, 1, kUnbounded, 6),  Literal(","),
    Repeat(CharClass::kAny, 0, kUnbounded),
    Literal("Boot Code="), Repeat(CharClass::kWordOrDot, 1, kUnbounded, 7),
    Repeat(CharClass::kAny, 0, kUnbounded),
};
constexpr std::size_t kTokenCount = sizeof kTokens / sizeof kTokens[0];
static_assert(kTokenCount < 32, "one bit per token and one for the end fit a position's mask");

// \w as the regular-expression engine reads bytes without Unicode support:
// ASCII letters, digits and "_".
bool IsWord(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool InClass(CharClass chars, char c) {
  switch (chars) {
    case CharClass::kAny:
      return true;  // dot-all
    case CharClass::kWord:
      return IsWord(static_cast<unsigned char>(c));
    case CharClass::kWordOrDot:
      return IsWord(static_cast<unsigned char>(c)) || c == '.';
  }
  return false;
}

std::size_t LiteralLength(const Token& token) { return std::char_traits<char>::length(token.literal); }

}  // namespace

bool MatchQueryLine(std::string_view line, std::vector<std::string>* groups) {
  // Most lines of the output are no adapter lines: they fail at once.
  if (line.compare(0, LiteralLength(kTokens[0]), kTokens[0].literal) != 0) return false;
  const std::size_t n = line.size();
  // Bit k of rest[i]: tokens k and after match line[i..n) exactly. Filled from
  // the last token back, one pass over the line per token.
  std::vector<uint32_t> rest(n + 1, 0);
  const auto matches = [&rest](std::size_t k, std::size_t i) { return (rest[i] >> k & 1u) != 0; };
  rest[n] = 1u << kTokenCount;
  for (std::size_t k = kTokenCount; k-- > 0;) {
    const Token& token = kTokens[k];
    const uint32_t bit = 1u << k;
    if (token.literal != nullptr) {
      const std::size_t length = LiteralLength(token);
      for (std::size_t i = 0; i + length <= n; ++i) {
        if (matches(k + 1, i + length) && line.compare(i, length, token.literal) == 0) rest[i] |= bit;
      }
      continue;
    }
    std::size_t run = 0;               // class characters from i on
    std::size_t nearest = kUnbounded;  // the first j >= i + min where the rest matches
    for (std::size_t i = n + 1; i-- > 0;) {
      run = i < n && InClass(token.chars, line[i]) ? run + 1 : 0;
      if (i + token.min <= n && matches(k + 1, i + token.min)) nearest = i + token.min;
      if (run >= token.min && nearest != kUnbounded && nearest - i <= std::min(run, token.max)) rest[i] |= bit;
    }
  }
  if (!matches(0, 0)) return false;
  if (groups == nullptr) return true;

  // Walk forward: each repeat takes the longest span after which the rest
  // still matches, as a backtracking engine's first match does.
  groups->assign(kGroups + 1, std::string());
  (*groups)[0] = std::string(line);
  std::size_t position = 0;
  for (std::size_t k = 0; k < kTokenCount; ++k) {
    const Token& token = kTokens[k];
    if (token.literal != nullptr) {
      position += LiteralLength(token);
      continue;
    }
    std::size_t run = 0;
    while (run < token.max && position + run < n && InClass(token.chars, line[position + run])) ++run;
    std::size_t end = position + run;
    while (!matches(k + 1, end)) --end;  // token k matched at position: some end >= position + min works
    if (token.group != 0) {
      (*groups)[static_cast<std::size_t>(token.group)] = std::string(line.substr(position, end - position));
    }
    position = end;
  }
  return true;
}
