// SPDX-License-Identifier: Apache-2.0
// Console output. Every message, narrow or wide, reaches standard output through
// one narrow stream (a C stream has a single orientation: mixing narrow and wide
// writes on it silently drops one kind). Wide text is narrowed byte for byte.
#pragma once

#include <string>

void ConsoleWrite(const std::string& text);
void ConsoleWrite(const std::wstring& text);
// Writes the text and a newline, then flushes.
void ConsoleWriteLine(const std::string& text);

// The run's transcript: every log message (also those /s keeps off the
// console) and every line written with ConsoleWriteLine, in order, as one
// text. The run record carries it split into lines.
void RecordInTranscript(const std::string& text);
const std::string& ConsoleTranscript();
void ClearConsoleTranscript();

// One line on standard error, "PROGRAM: text": why a run failed or what was
// ignored, the text escaped by EscapeForTerminal. Never on standard output or
// in the log, so the contract's output stays as it is.
void ExplainOnStderr(const std::string& text);
