// SPDX-License-Identifier: Apache-2.0
// Whole-input regular-expression matching on PCRE2, for narrow (8-bit) and wide
// (32-bit wchar_t) text.
//
// Only whole-input matches exist here: a pattern matches when it covers the text
// from its first character to its last. Matching is bounded by match and depth
// limits, so a pathological pattern/input pair gives "no match" rather than a
// hang or a stack overflow; FullMatch names such an input on standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

enum RegexOptions : unsigned {
  kRegexNone = 0,
  kRegexDotAll = 1u << 0,     // "." also matches line breaks
  kRegexMultiline = 1u << 1,  // "^" and "$" also match at line breaks
};

enum class RegexMatch {
  kMatched,
  kNotMatched,
  kLimitReached,  // the match or depth limit ended the attempt: undecided
};

template <class CharT>
class BasicRegex {
 public:
  using String = std::basic_string<CharT>;

  BasicRegex(const String& pattern, unsigned options);
  ~BasicRegex();
  BasicRegex(BasicRegex&&) noexcept;
  BasicRegex& operator=(BasicRegex&&) noexcept;

  // False when the pattern did not compile; such a regex matches nothing.
  bool IsValid() const;

  // Whether the whole text matches. On a match, `groups` (when given) holds
  // group 0 (the whole text) and every numbered group; an unset group is empty.
  // Says nothing on standard error.
  RegexMatch Match(const String& text, std::vector<String>* groups = nullptr) const;

  // True when Match gives kMatched. An input that reaches a limit counts as not
  // matching and is named on standard error, one line: its length, its first
  // characters and the limit, so that it is never dropped unseen.
  bool FullMatch(const String& text, std::vector<String>* groups = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

using NarrowRegex = BasicRegex<char>;
using WideRegex = BasicRegex<wchar_t>;
