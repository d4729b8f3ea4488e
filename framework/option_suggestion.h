// SPDX-License-Identifier: Apache-2.0
// The "did you mean" of a mistyped option: the nearest of the program's own
// options to what was typed, when one is near enough to be what was meant.
#pragma once

#include <string>
#include <vector>

// The option of `options` nearest to `typed` (both with their leading "--",
// `typed` without any "=value"), letter case aside: one at most two edits
// away (a swap of two neighbouring letters is one edit), or one that `typed`
// begins; the first of equally near ones. "" when none is near.
std::string NearestOption(const std::string& typed, const std::vector<std::string>& options);
