// SPDX-License-Identifier: Apache-2.0
// How two firmware version texts compare.
#pragma once

#include <string>

// Compares dotted versions part by part: -1 when a is lower, 0 equal, 1 higher.
// Parts of digits only compare by value (any length), others as character codes.
int CompareVersionTexts(const std::wstring& a, const std::wstring& b);
