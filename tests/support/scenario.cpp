// SPDX-License-Identifier: Apache-2.0
#include "support/scenario.h"

namespace e2e {

// The exit code is written even beside a signal: {0, 9} gives engine-exit = 0, then engine-signal
// = 9.
std::string EngineEnd::ScenarioLines() const {
  std::string lines = "engine-exit = " + std::to_string(exitCode) + "\n";
  if (signal != 0) lines += "engine-signal = " + std::to_string(signal) + "\n";
  if (toShell) lines += "engine-signal-to = shell\n";
  if (!writes) lines += "engine-writes = no\n";
  return lines;
}

std::string EngineEnd::Label() const {
  return "exit " + std::to_string(exitCode) + (signal == 0 ? "" : ", signal " + std::to_string(signal)) +
         (toShell ? " to the shell" : "") + (writes ? "" : ", writing nothing");
}

// GoogleTest allows no spaces or punctuation in instance names, so the words are run together: {0,
// 10, true} with writes on becomes Exit0Signal10ToTheShell.
std::string EngineEnd::Name() const {
  return "Exit" + std::to_string(exitCode) + (signal == 0 ? "" : "Signal" + std::to_string(signal)) +
         (toShell ? "ToTheShell" : "") + (writes ? "" : "WritingNothing");
}

// The single keys come before the libraries and adapters, because the adapter text can open a
// section such as [adapter]. Empty fields and a default engine end add no line.
std::string Scenario::Text() const {
  std::string text = release;
  if (!package.empty()) text += "package = " + package + "\n";
  if (!engine.IsDefault()) text += engine.ScenarioLines();
  if (!kit.empty()) text += "kit = " + kit + "\n";
  return text + libraries + adapters;
}

Scenario BrocadeServer(const std::string& adapters) {
  Scenario scenario;
  scenario.libraries = std::string(kBrocadeLibrary) + kBrocadeVendorLibrary;
  scenario.adapters = adapters;
  return scenario;
}

Scenario QLogicServer(const std::string& adapters) {
  Scenario scenario;
  scenario.package = "qlogic";
  scenario.libraries = std::string(kQLogicLibrary) + kQLogicVendorLibrary;
  scenario.adapters = adapters;
  return scenario;
}

// The query lines travel in the adapters field and so end the text; no library text is set here.
Scenario EmulexServer(const std::string& queryLines) {
  Scenario scenario;
  scenario.release = kSles11;
  scenario.package = "emulex";
  scenario.adapters = queryLines;
  return scenario;
}

}  // namespace e2e
