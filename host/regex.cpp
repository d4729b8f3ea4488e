// SPDX-License-Identifier: Apache-2.0
#include "host/regex.h"

// Must stand before the include. Width 0 means no default code-unit width, so the code below names
// the _8 and _32 functions and types explicitly and can use both side by side.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <cstdio>

// Engine<wchar_t> casts wchar_t pointers to PCRE2's 32-bit units; with a 16-bit wchar_t it would
// read past the end of the text.
static_assert(sizeof(wchar_t) == 4, "the wide engine runs on 32-bit code units");

namespace {

// Bounds on backtracking: far above what any pattern of the system needs on
// real input, low enough that a hostile input cannot hang or exhaust the stack.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

// The heap limit is included although SetLimits does not set it: PCRE2 has a default of its own,
// and reaching it leaves the match just as undecided.
bool IsLimit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT;
}

// One line on standard error for an input given up at a limit: its length and
// its first characters (outside printable ASCII shown as "?").
template <class String>
void NameDroppedInput(const String& text) {
  constexpr std::size_t kShown = 60;
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto c = text[i];
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison, so they
    // become "?" as well. Control characters do too, which keeps them off the terminal.
    shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  std::fprintf(stderr,
               "regex: an input of %zu characters was taken as not matching: it reached the match or depth limit "
               "(\"%s%s\")\n",
               text.size(), shown.c_str(), text.size() > kShown ? "..." : "");
}

// No UTF option is passed, so unless a pattern asks for it itself, the narrow engine works byte by
// byte: "." takes one byte of a multi-byte character.
uint32_t CompileOptions(unsigned options) {
  uint32_t flags = 0;
  if (options & kRegexDotAll) flags |= PCRE2_DOTALL;
  if (options & kRegexMultiline) flags |= PCRE2_MULTILINE;
  return flags;
}

// The PCRE2 functions of one code-unit width.
template <class CharT>
struct Engine;

template <>
struct Engine<char> {
  using Code = pcre2_code_8;
  using MatchData = pcre2_match_data_8;
  using Context = pcre2_match_context_8;
  using Sptr = PCRE2_SPTR8;
  // PCRE2 requires both output arguments, but their values are dropped; a null result alone marks
  // a bad pattern. The length is passed, so a NUL character does not end the pattern early.
  static Code* Compile(const std::string& p, uint32_t o) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile_8(reinterpret_cast<Sptr>(p.data()), p.size(), o, &error, &offset, nullptr);
  }
  static void FreeCode(Code* c) { pcre2_code_free_8(c); }
  static Context* NewContext() { return pcre2_match_context_create_8(nullptr); }
  static void FreeContext(Context* c) { pcre2_match_context_free_8(c); }
  static void SetLimits(Context* c) {
    pcre2_set_match_limit_8(c, kMatchLimit);
    pcre2_set_depth_limit_8(c, kDepthLimit);
  }
  static MatchData* NewMatchData(const Code* c) { return pcre2_match_data_create_from_pattern_8(c, nullptr); }
  static void FreeMatchData(MatchData* m) { pcre2_match_data_free_8(m); }
  // The two anchors make PCRE2 itself look for a match that ends where the text ends. For "a|ab"
  // on "ab" it goes on to the second alternative; comparing the length of an ordinary match
  // afterwards would see only "a" and fail.
  static int Match(const Code* c, const std::string& s, MatchData* m, Context* x) {
    return pcre2_match_8(c, reinterpret_cast<Sptr>(s.data()), s.size(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                         m, x);
  }
  static PCRE2_SIZE* Ovector(MatchData* m) { return pcre2_get_ovector_pointer_8(m); }
};

template <>
struct Engine<wchar_t> {
  using Code = pcre2_code_32;
  using MatchData = pcre2_match_data_32;
  using Context = pcre2_match_context_32;
  using Sptr = PCRE2_SPTR32;
  static Code* Compile(const std::wstring& p, uint32_t o) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile_32(reinterpret_cast<Sptr>(p.data()), p.size(), o, &error, &offset, nullptr);
  }
  static void FreeCode(Code* c) { pcre2_code_free_32(c); }
  static Context* NewContext() { return pcre2_match_context_create_32(nullptr); }
  static void FreeContext(Context* c) { pcre2_match_context_free_32(c); }
  static void SetLimits(Context* c) {
    pcre2_set_match_limit_32(c, kMatchLimit);
    pcre2_set_depth_limit_32(c, kDepthLimit);
  }
  static MatchData* NewMatchData(const Code* c) { return pcre2_match_data_create_from_pattern_32(c, nullptr); }
  static void FreeMatchData(MatchData* m) { pcre2_match_data_free_32(m); }
  static int Match(const Code* c, const std::wstring& s, MatchData* m, Context* x) {
    return pcre2_match_32(c, reinterpret_cast<Sptr>(s.data()), s.size(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                          m, x);
  }
  static PCRE2_SIZE* Ovector(MatchData* m) { return pcre2_get_ovector_pointer_32(m); }
};

}  // namespace

template <class CharT>
struct BasicRegex<CharT>::Impl {
  using E = Engine<CharT>;
  std::unique_ptr<typename E::Code, decltype(&E::FreeCode)> code{nullptr, &E::FreeCode};
  std::unique_ptr<typename E::Context, decltype(&E::FreeContext)> context{nullptr, &E::FreeContext};
};

// A pattern that does not compile raises no exception; it leaves the code pointer null for IsValid
// to report. The limits belong to the context, so a regex without one is invalid too and never
// runs unbounded.
template <class CharT>
BasicRegex<CharT>::BasicRegex(const String& pattern, unsigned options) : m_impl(new Impl) {
  using E = Engine<CharT>;
  m_impl->code.reset(E::Compile(pattern, CompileOptions(options)));
  m_impl->context.reset(E::NewContext());
  if (m_impl->context) E::SetLimits(m_impl->context.get());
}

// The destructor and the moves are defined here because the unique_ptr member needs the complete
// Impl, which the header only declares.
template <class CharT>
BasicRegex<CharT>::~BasicRegex() = default;
template <class CharT>
BasicRegex<CharT>::BasicRegex(BasicRegex&&) noexcept = default;
template <class CharT>
BasicRegex<CharT>& BasicRegex<CharT>::operator=(BasicRegex&&) noexcept = default;

template <class CharT>
bool BasicRegex<CharT>::IsValid() const {
  // m_impl is null once the regex has been moved from; such an object matches nothing.
  return m_impl && m_impl->code && m_impl->context;
}

template <class CharT>
bool BasicRegex<CharT>::FullMatch(const String& text, std::vector<String>* groups) const {
  const RegexMatch result = Match(text, groups);
  if (result == RegexMatch::kLimitReached) NameDroppedInput(text);
  return result == RegexMatch::kMatched;
}

template <class CharT>
RegexMatch BasicRegex<CharT>::Match(const String& text, std::vector<String>* groups) const {
  using E = Engine<CharT>;
  if (!IsValid()) return RegexMatch::kNotMatched;
  // Created for each call, so a const Match changes nothing in the regex. Its size comes from the
  // pattern, which leaves room for every group.
  std::unique_ptr<typename E::MatchData, decltype(&E::FreeMatchData)> match(E::NewMatchData(m_impl->code.get()),
                                                                             &E::FreeMatchData);
  if (!match) return RegexMatch::kNotMatched;
  const int rc = E::Match(m_impl->code.get(), text, match.get(), m_impl->context.get());
  if (IsLimit(rc)) return RegexMatch::kLimitReached;
  if (rc <= 0) return RegexMatch::kNotMatched;  // no match, or an error
  if (groups != nullptr) {
    groups->clear();
    uint32_t count = 0;
    // The branch not taken is discarded for each character type; otherwise the code pointer of one
    // width would be passed to the function of the other and not compile.
    if constexpr (sizeof(CharT) == 1) {
      pcre2_pattern_info_8(m_impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    } else {
      pcre2_pattern_info_32(m_impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    }
    const PCRE2_SIZE* ovector = E::Ovector(match.get());
    // rc is one more than the highest group that was set, so entries from rc on are not read.
    // "(a)(b)?" on "a" gives rc 2 and the groups "a", "a", "". "(a)|(b)" on "b" gives rc 3 with
    // group 1 marked PCRE2_UNSET, hence "b", "", "b".
    for (uint32_t i = 0; i <= count; ++i) {
      const bool set = static_cast<int>(i) < rc && ovector[2 * i] != PCRE2_UNSET;
      groups->push_back(set ? text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]) : String());
    }
  }
  return RegexMatch::kMatched;
}

// The member definitions are visible only in this file, so these two instantiations are what other
// files link against; another character type would also need its own Engine.
template class BasicRegex<char>;
template class BasicRegex<wchar_t>;
