// SPDX-License-Identifier: Apache-2.0
#include "framework/version_compare.h"

#include <cwctype>

#include "framework/base_component.h"
#include "host/regex.h"
#include "host/text.h"

namespace {

// Orders dotted version texts and upper-cases text for the component class. Both versions are
// split at dots, and the first unequal pair of parts decides. A pair compares by value only when
// both parts are all digits, otherwise by character code, so "1.10" is above "1.9" but "1a" is
// below "9".
int Sign(int value) { return (value > 0) - (value < 0); }

// Digit strings by value, of any length: leading zeros ignored, then the longer
// is larger, then digit by digit. Never converts, so never overflows.
int CompareDigitStrings(const std::wstring& a, const std::wstring& b) {
  const std::size_t ia = a.find_first_not_of(L'0');
  const std::size_t ib = b.find_first_not_of(L'0');
  // A part of zeros only becomes empty, so "0" and "00" are equal.
  const std::wstring ta = ia == std::wstring::npos ? std::wstring() : a.substr(ia);
  const std::wstring tb = ib == std::wstring::npos ? std::wstring() : b.substr(ib);
  // With leading zeros gone, more digits means a larger number: "007" against "10" compares "7"
  // with "10" and gives -1.
  if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
  return Sign(ta.compare(tb));
}

// Character by character by code; a proper beginning is the smaller.
int CompareAsText(const std::wstring& a, const std::wstring& b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int CompareVersionTexts(const std::wstring& a, const std::wstring& b) {
  static const WideRegex digits(L"\\d+", kRegexNone);
  const std::vector<std::wstring> partsA = SplitString(a, L'.');
  const std::vector<std::wstring> partsB = SplitString(b, L'.');
  for (std::size_t i = 0;; ++i) {
    // These end checks must precede the indexing below. When all shared parts are equal, the
    // version with more parts is higher: "1.2" against "1.2.0" gives -1.
    if (i >= partsA.size()) return partsA.size() < partsB.size() ? -1 : 0;
    if (i >= partsB.size()) return 1;
    const int result = digits.FullMatch(partsA[i]) && digits.FullMatch(partsB[i])
                           ? CompareDigitStrings(partsA[i], partsB[i])
                           : CompareAsText(partsA[i], partsB[i]);
    if (result != 0) return result;
  }
}

int CBaseCmp::CompareVersions(const std::wstring& a, const std::wstring& b) const {
  return CompareVersionTexts(a, b);
}

std::wstring CBaseCmp::ToUpper(const std::wstring& text) const {
  std::wstring upper = text;
  // Converts one character at a time under the current C locale, so the length never changes.
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return upper;
}
