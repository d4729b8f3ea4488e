// SPDX-License-Identifier: Apache-2.0
// Firmware-item action texts and the rule that turns a version comparison into one.
#pragma once

#include <string>

inline const wchar_t kActionUpgrade[] = L"upgrade";
inline const wchar_t kActionDowngrade[] = L"downgrade";
inline const wchar_t kActionRewrite[] = L"rewrite";
inline const wchar_t kActionUnknown[] = L"unknown";

// 1 (the package's version is higher) gives "upgrade", -1 "downgrade", 0
// "rewrite", anything else "unknown".
inline std::wstring ActionFromComparison(int comparison) {
  switch (comparison) {
    case 1: return kActionUpgrade;
    case -1: return kActionDowngrade;
    case 0: return kActionRewrite;
    default: return kActionUnknown;
  }
}
