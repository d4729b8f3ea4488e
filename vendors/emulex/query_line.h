// SPDX-License-Identifier: Apache-2.0
// The adapter line of the Emulex kit's query output, matched in time linear in
// the line's length.
//
// The line follows kQueryLinePattern (dot-all, whole-line), and the groups are
// those that the usual backtracking semantics of its greedy quantifiers give:
// each quantifier takes the longest span that still lets the rest of the line
// match. A backtracking engine needs time that grows with the square of the
// line for ordinary long lines, and more for hostile ones, which is why its
// limits dropped well-formed lines; this matcher has no limit to reach.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Groups: model, PCI ID, VID, SSID, SVID, firmware, boot code.
extern const char kQueryLinePattern[];

// True when the whole line matches kQueryLinePattern. On a match, `groups`
// (when given) holds group 0 (the whole line) and groups 1 to 7.
bool MatchQueryLine(std::string_view line, std::vector<std::string>* groups = nullptr);
