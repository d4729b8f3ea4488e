// SPDX-License-Identifier: Apache-2.0
#include "host/text.h"

// Converts between bytes and wide characters without a locale, splits text, compares it and quotes
// it for a shell or a terminal. Narrowing undoes widening for every byte value. Both splitters
// walk from one separator to the next and add the remainder only if it is not empty. The functions
// share no state.
std::wstring ToWide(const char* text) { return WidenBytes(text); }

std::wstring WidenBytes(std::string_view bytes) {
  std::wstring wide(bytes.size(), L'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The inner cast fixes the sign, which plain char leaves to the platform: 0xE9 becomes -23,
    // and NarrowBytes masks that back to 0xE9.
    wide[i] = static_cast<wchar_t>(static_cast<signed char>(bytes[i]));
  }
  return wide;
}

std::string NarrowBytes(std::wstring_view text) {
  std::string narrow(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    narrow[i] = static_cast<char>(static_cast<unsigned int>(text[i]) & 0xFFu);
  }
  return narrow;
}

std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (std::size_t p = text.find(separator); p != std::wstring::npos; p = text.find(separator, start)) {
    parts.push_back(text.substr(start, p - start));
    start = p + 1;
  }
  // After "1.2." start equals the size, 4, so no empty last part is added.
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string ShellWord(const std::string& text) {
  static const char kLiteral[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:-+,=@%";
  // Empty text must be quoted too, as '', or the shell would see no word at all.
  if (!text.empty() && text.find_first_not_of(kLiteral) == std::string::npos) return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string EscapeForTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up meet the >= 0x7F test and shift without a sign.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Two, three and three bits make the digits: 0xE9 gives 3, 5 and 1, shown as \351.
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
      shown.append(octal, sizeof octal);
    } else {
      shown += c;
    }
  }
  return shown;
}
