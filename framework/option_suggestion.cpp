// SPDX-License-Identifier: Apache-2.0
#include "framework/option_suggestion.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::size_t kNearEnough = 2;

std::string Lower(const std::string& text) {
  std::string lower = text;
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Insertions, deletions, substitutions and swaps of neighbours (the optimal
// string alignment distance).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  const std::size_t rows = a.size() + 1;
  const std::size_t columns = b.size() + 1;
  // d[at(i, j)] holds the distance between the first i characters of a and the first j of b, the
  // table being stored row by row.
  std::vector<std::size_t> d(rows * columns);
  const auto at = [columns](std::size_t i, std::size_t j) { return i * columns + j; };
  for (std::size_t i = 0; i < rows; ++i) d[at(i, 0)] = i;
  for (std::size_t j = 0; j < columns; ++j) d[at(0, j)] = j;
  for (std::size_t i = 1; i < rows; ++i) {
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = std::min({d[at(i - 1, j)] + 1, d[at(i, j - 1)] + 1, d[at(i - 1, j - 1)] + substitution});
      // A swap looks two rows and columns back, hence the bounds above 1: "--hlep" is one edit
      // from "--help", not two substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, d[at(i - 2, j - 2)] + 1);
      d[at(i, j)] = best;
    }
  }
  return d[at(rows - 1, columns - 1)];
}

}  // namespace

std::string NearestOption(const std::string& typed, const std::vector<std::string>& options) {
  const std::string word = Lower(typed);
  std::string nearest;
  // Starting one past the limit lets the strict comparison below accept 0 to 2 edits, keep the
  // first of a tie and otherwise leave the result empty.
  std::size_t nearestDistance = kNearEnough + 1;
  for (const std::string& option : options) {
    // "--" and one letter begin every option of that letter: not a sign of which.
    const bool begins = word.size() > 3 && option.compare(0, word.size(), word) == 0;
    // A beginning counts as a perfect match: "--ver" gets 0 for "--version", where the edit
    // distance would be 4.
    const std::size_t distance = begins ? 0 : EditDistance(word, option);
    if (distance < nearestDistance) {
      nearest = option;
      nearestDistance = distance;
    }
  }
  return nearest;
}
