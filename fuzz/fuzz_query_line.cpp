// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes as one line of the Emulex kit's query output to the
// program's linear matcher and to the regular-expression engine with the
// pattern the matcher follows, and checks that both give the same answer and
// the same seven groups, wherever the engine decides within its limits. The
// matcher has no limit: its time is linear in the line, which the run's
// -timeout bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/regex.h"
#include "vendors/emulex/query_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const NarrowRegex engine(kQueryLinePattern, kRegexDotAll);
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> want;
  const RegexMatch expected = engine.Match(line, &want);
  std::vector<std::string> got;
  const bool matched = MatchQueryLine(line, &got);
  if (expected == RegexMatch::kLimitReached) return 0;  // undecided: nothing to compare
  if (matched != (expected == RegexMatch::kMatched)) std::abort();
  if (matched && got != want) std::abort();
  return 0;
}
