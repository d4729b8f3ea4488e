// SPDX-License-Identifier: Apache-2.0
#include "host/console.h"

#include "host/program_identity.h"
#include "host/system_env.h"
#include "host/text.h"

namespace {

std::string& Transcript() {
  static std::string transcript;
  return transcript;
}

}  // namespace

void RecordInTranscript(const std::string& text) { Transcript() += text; }

const std::string& ConsoleTranscript() { return Transcript(); }

void ClearConsoleTranscript() { Transcript().clear(); }

void ConsoleWrite(const std::string& text) { SystemEnv::Current().WriteConsole(text, false); }

void ConsoleWrite(const std::wstring& text) { ConsoleWrite(NarrowBytes(text)); }

void ConsoleWriteLine(const std::string& text) {
  RecordInTranscript(text + "\n");
  SystemEnv::Current().WriteConsole(text + "\n", true);
}

// Escaped as a whole: the text names paths, adapters and what libraries
// said, and none of it may reach the terminal as a control sequence.
void ExplainOnStderr(const std::string& text) {
  SystemEnv::Current().WriteError(CurrentProgram().program + ": " + EscapeForTerminal(text) + "\n");
}
