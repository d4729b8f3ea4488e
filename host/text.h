// SPDX-License-Identifier: Apache-2.0
// Narrow/wide conversions, shell output capture and small text operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text up to its first NUL, widened byte for byte as WidenBytes does (the
// mirror of NarrowBytes), so no byte of an adapter's texts is lost whatever
// the locale.
std::wstring ToWide(const char* text);
inline std::wstring ToWide(const std::string& text) { return ToWide(text.c_str()); }

// One byte to one wide character, the byte read as a signed 8-bit value
// (0xE9 becomes -23). The inverse of NarrowBytes.
std::wstring WidenBytes(std::string_view bytes);

// One wide character to one byte: its low 8 bits.
std::string NarrowBytes(std::wstring_view text);

// Splits at every separator: "1..2" gives {"1", "", "2"}, ".5" gives {"", "5"},
// "1.2." gives {"1", "2"}, "" gives {}.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator);

// `text` as one shell word: unchanged when it holds only characters that the
// shell takes literally, otherwise in single quotes, each ' written as '\''.
std::string ShellWord(const std::string& text);

// Every line feed ends a line; text after the last one is a last line:
// "a\nb" and "a\nb\n" both give {"a", "b"}, "" gives {}.
std::vector<std::string> SplitLines(const std::string& text);

// `text` made safe to show on a terminal, as `ls -b` shows names: every byte
// outside printable ASCII (controls, DEL, bytes above 0x7F, which a terminal
// may act on or take as part of a sequence) and the backslash itself become C
// escapes: "\n", "\t", "\r", "\\" and "\ooo" (three octal digits) for the rest,
// so "a\x1b[2Jb" shows as "a\033[2Jb". The one escaping of every text the
// terminal (standard error, --list) or the system journal shows; the run
// record and the report keep the bytes.
std::string EscapeForTerminal(std::string_view text);

// ASCII-only case-insensitive equality of two wide texts (A-Z fold, nothing else).
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);
