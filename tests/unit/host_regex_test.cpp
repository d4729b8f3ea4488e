// SPDX-License-Identifier: Apache-2.0
// The whole-input regex layer, narrow and wide, and its bounds on hostile input.
#include "host/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct MatchCase {
  const char* pattern;
  unsigned options;
  const char* text;
  bool want;
};

TEST(RegexTest, MatchesTheWholeInputOnly) {
  const MatchCase cases[] = {
      {"b+", kRegexNone, "abbb", false},  // a search would find it
      {"a", kRegexNone, "ab", false},
      {"a|ab", kRegexNone, "ab", true},  // backtracks to reach the end
      {"\\d+", kRegexNone, "0123", true},
      {"\\d+", kRegexNone, "", false},
      {"\\w+-\\d", kRegexNone, "ab_1-7", true},
      {"a.*", kRegexNone, "a\nb", false},
      {"a.*", kRegexDotAll, "a\nb", true},
      {"x.*^y$.*", kRegexDotAll, "x\ny\nz", false},
      {"x.*^y$.*", kRegexDotAll | kRegexMultiline, "x\ny\nz", true},
      {"Abc", kRegexNone, "abc", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(c.want, NarrowRegex(c.pattern, c.options).FullMatch(c.text))
        << "/" << c.pattern << "/ " << c.options << " on \"" << c.text << "\"";
  }
}

TEST(RegexTest, GroupsNarrowAndWide) {
  std::vector<std::string> narrow;
  ASSERT_TRUE(NarrowRegex("(\\w+) (x)?(\\d+)(y)?.*", kRegexDotAll).FullMatch("kit 42\nrest", &narrow));
  EXPECT_EQ((std::vector<std::string>{"kit 42\nrest", "kit", "", "42", ""}), narrow);

  std::vector<std::wstring> wide;
  ASSERT_TRUE(WideRegex(L".*(\\d+\\.\\d+)", kRegexNone).FullMatch(L"BIOS 10.25", &wide));
  EXPECT_EQ((std::vector<std::wstring>{L"BIOS 10.25", L"0.25"}), wide);  // greedy prefix

  // Characters beyond one byte, and negative ones (bytes widened as signed).
  const std::wstring text = std::wstring(L"\u4e2d-") + static_cast<wchar_t>(-23);
  ASSERT_TRUE(WideRegex(L"(.)-(.)", kRegexNone).FullMatch(text, &wide));
  EXPECT_EQ((std::vector<std::wstring>{text, L"\u4e2d", std::wstring(1, static_cast<wchar_t>(-23))}), wide);

  wide = {L"stale"};
  EXPECT_FALSE(WideRegex(L"(a)", kRegexNone).FullMatch(L"b", &wide));
}

TEST(RegexTest, InvalidPatternMatchesNothing) {
  const NarrowRegex bad("(unclosed", kRegexNone);
  EXPECT_FALSE(bad.IsValid());
  EXPECT_FALSE(bad.FullMatch("(unclosed"));
  EXPECT_FALSE(WideRegex(L"[z-a]", kRegexNone).IsValid());
  EXPECT_TRUE(WideRegex(L"a", kRegexNone).IsValid());

  NarrowRegex moved("a", kRegexNone);
  NarrowRegex target = std::move(moved);
  EXPECT_TRUE(target.FullMatch("a"));
}

// Catastrophic backtracking and very deep recursion hit the engine's limits and
// read as "no match", promptly, instead of hanging or overflowing the stack.
TEST(RegexTest, PathologicalInputGivesNoMatchQuickly) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NarrowRegex("(a+)+b", kRegexNone).FullMatch(std::string(40, 'a')));
  EXPECT_FALSE(WideRegex(L"(\\w+)*x", kRegexNone).FullMatch(std::wstring(40, L'w')));
  EXPECT_FALSE(NarrowRegex("(a|b)*", kRegexNone).FullMatch(std::string(2000000, 'a')));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20);

  // Ordinary patterns still cover large texts.
  EXPECT_TRUE(NarrowRegex("SUSE Linux Enterprise Server 11.*", kRegexDotAll)
                  .FullMatch("SUSE Linux Enterprise Server 11\n" + std::string(200000, 'x')));
}

// A limit leaves the match undecided: Match says so, and FullMatch, which
// takes it as "no match", names the input on standard error, one line.
TEST(RegexTest, InputStoppedByALimitIsNamed) {
  // The text holds the pattern's last literal, so the engine really tries.
  const NarrowRegex nested("(a+)+bx", kRegexNone);
  const std::string text = std::string(40, 'a') + "x";
  EXPECT_EQ(RegexMatch::kLimitReached, nested.Match(text));
  EXPECT_EQ(RegexMatch::kNotMatched, nested.Match("acx"));
  EXPECT_EQ(RegexMatch::kMatched, nested.Match("aabx"));

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(nested.FullMatch(text));
  EXPECT_FALSE(WideRegex(L"(.\\w+)*-x", kRegexNone).FullMatch(L"\u4e2d" + std::wstring(79, L'w') + L"x"));
  EXPECT_FALSE(nested.FullMatch("acx"));
  EXPECT_EQ("regex: an input of 41 characters was taken as not matching: it reached the match or depth limit (\"" +
                text + "\")\n"
                "regex: an input of 81 characters was taken as not matching: it reached the match or depth limit (\"?" +
                std::string(59, 'w') + "...\")\n",
            ::testing::internal::GetCapturedStderr());
}

}  // namespace
