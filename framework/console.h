// Console output. Every message, narrow or wide, reaches standard output through
// one narrow stream (a C stream has a single orientation: mixing narrow and wide
// writes on it silently drops one kind). Wide text is narrowed byte for byte.
#pragma once

#include <string>

void ConsoleWrite(const std::string& text);
void ConsoleWrite(const std::wstring& text);
// Writes the text and a newline, then flushes.
void ConsoleWriteLine(const std::string& text);

// One line on standard error, "PROGRAM: text": why a run failed or what was
// ignored. Never on standard output or in the log, so the contract's output
// stays as it is.
void ExplainOnStderr(const std::string& text);
