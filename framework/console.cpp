/*
 * Passes console text to the current SystemEnv as narrow bytes; a whole line also asks for a
 * flush.
 */
#include "framework/console.h"

#include "framework/system_env.h"
#include "framework/text.h"

void ConsoleWrite(const std::string& text) { SystemEnv::Current().WriteConsole(text, false); }

void ConsoleWrite(const std::wstring& text) { ConsoleWrite(NarrowBytes(text)); }

void ConsoleWriteLine(const std::string& text) { SystemEnv::Current().WriteConsole(text + "\n", true); }
