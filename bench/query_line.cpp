// SPDX-License-Identifier: Apache-2.0
// fwquerybench: what matching one Emulex query line costs, by line shape and
// length, for the program's linear matcher and for the regular-expression
// engine under the program's limits (docs/reliability.md has a run).
//
//   fwquerybench [REPEATS]
//
// One line per case: shape, length, the matcher's answer and its median time,
// the engine's answer (match, none, limit) and its median time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/regex.h"
#include "vendors/emulex/query_line.h"

namespace {

const char kLine[] =
    "HBA=LPe12002-M8, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, Boot Code=UB5.03a1";

std::string Fields(std::size_t length) {
  std::string text;
  for (int i = 1; text.size() < length; ++i) text += ", Field" + std::to_string(i) + "=v";
  return text;
}

struct Shape {
  const char* name;
  std::string (*make)(std::size_t length);
};

const Shape kShapes[] = {
    {"fields-after", [](std::size_t n) { return kLine + Fields(n - sizeof kLine); }},
    {"fields-between",
     [](std::size_t n) {
       return "HBA=LPe12002-M8" + Fields(n - sizeof kLine) +
              ", PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, Boot Code=UB5.03a1";
     }},
    {"commas-after", [](std::size_t n) { return kLine + std::string(n - sizeof kLine, ','); }},
    {"commas-only", [](std::size_t n) { return "HBA=" + std::string(n - 4, ','); }},
    {"keys-repeated",
     [](std::size_t n) {
       std::string text = "HBA=";
       while (text.size() < n) text += ",PCI ID=F,VID=F,SSID=F,SVID=F,Firmware=F,";
       return text;
     }},
};

template <class F>
double MedianMilliseconds(int repeats, F run) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const NarrowRegex engine(kQueryLinePattern, kRegexDotAll);
  std::printf("%-15s %9s  %-6s %10s  %-6s %10s\n", "shape", "bytes", "ours", "ms", "engine", "ms");
  for (const Shape& shape : kShapes) {
    for (std::size_t length : {3600u, 16384u, 65536u, 1048576u}) {
      const std::string line = shape.make(length);
      bool matched = false;
      const double ours = MedianMilliseconds(repeats, [&] { matched = MatchQueryLine(line); });
      RegexMatch result = RegexMatch::kNotMatched;
      const double theirs = MedianMilliseconds(repeats, [&] { result = engine.Match(line); });
      const char* said = result == RegexMatch::kMatched ? "match" : result == RegexMatch::kLimitReached ? "limit" : "none";
      std::printf("%-15s %9zu  %-6s %10.3f  %-6s %10.3f\n", shape.name, line.size(), matched ? "match" : "none", ours,
                  said, theirs);
    }
  }
  return 0;
}
