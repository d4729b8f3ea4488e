// SPDX-License-Identifier: Apache-2.0
// The Emulex query line matcher against the regular-expression engine that the
// pattern was written for: the same answer and the same groups, also where the
// engine's limits end its attempt at well-formed long lines.
#include "vendors/emulex/query_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/regex.h"

namespace {

const char kLine[] =
    "HBA=LPe12002-M8, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=US2.01a12, Boot Code=UB5.03a1";

// ", Field1=v, Field2=v, ..." up to `count` fields.
std::string Fields(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += ", Field" + std::to_string(i) + "=v";
  return text;
}

TEST(QueryLineTest, SameAnswerAndGroupsAsTheEngine) {
  static const char kWithNul[] = "HBA=a, PCI ID=F1, VID=1, SSID=1, SVID=1, Firmware=1, Boot Code=9\0tail";
  const std::string lines[] = {
      kLine,
      std::string(kLine) + ", Driver=8.3.5",
      // Greedy groups run to the last comma that lets the rest match.
      "HBA=a,b, PCI ID=1,c, PCI ID=F1, VID=2, SSID=3, SVID=4, Firmware=x,y, Boot Code=5.0,z",
      "HBA=x,PCI ID=1F,VID=DF,SSID=2,SVID=10DF,Firmware=ab2.01a12,Boot Code=xy5.2.1",
      // A VID= inside SVID=, keys twice, a value of five characters.
      "HBA=m, PCI ID=F100, SVID=1, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=2",
      "HBA=m, PCI ID=F1000, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=2",
      "HBA=m, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=.",
      "HBA=m, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=,",
      "HBA=m, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=, Boot Code=1",
      "HBA=, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=1",
      "HBA=,, PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=1, Boot Code=1",
      // Line breaks and bytes above 0x7F: "." takes them, \w does not.
      "HBA=a\nb, PCI ID=F1\n, PCI ID=F2, VID=\xe9, VID=1, SSID=1, SVID=1, Firmware=\x80, Boot Code=1\xff",
      std::string(kWithNul, sizeof kWithNul - 1),
      " HBA=a, PCI ID=F1, VID=1, SSID=1, SVID=1, Firmware=1, Boot Code=9",
      "HBA=a, PCI ID=F1, VID=1, SSID=1, SVID=1, Boot Code=9, Firmware=1,",
      "HBA=a, PCI ID=F1, VID=1, SSID=1, SVID=1, Firmware=1, Boot Code=",
      "",
      "HBA=",
      std::string(kLine) + Fields(20),
  };
  const NarrowRegex engine(kQueryLinePattern, kRegexDotAll);
  for (const std::string& line : lines) {
    std::vector<std::string> want;
    const RegexMatch expected = engine.Match(line, &want);
    ASSERT_NE(RegexMatch::kLimitReached, expected) << line;
    std::vector<std::string> got;
    EXPECT_EQ(expected == RegexMatch::kMatched, MatchQueryLine(line, &got)) << line;
    if (expected == RegexMatch::kMatched) {
      EXPECT_EQ(want, got) << line;
    }
  }
}

// An adapter line followed by ordinary fields: the engine's limit ended its
// attempt from about 300 fields on (3.6 KB); the matcher reads the adapter
// up to 64 KiB and beyond.
TEST(QueryLineTest, LongWellFormedLinesMatch) {
  for (int fields : {300, 5500, 100000}) {
    const std::string line = kLine + Fields(fields);
    std::vector<std::string> groups;
    ASSERT_TRUE(MatchQueryLine(line, &groups)) << fields << " fields";
    EXPECT_EQ((std::vector<std::string>{line, "LPe12002-M8", "F100", "10DF", "F100", "10DF", "US2.01a12",
                                        "UB5.03a1"}),
              groups)
        << fields << " fields";
  }
  const std::string line300 = kLine + Fields(300);
  EXPECT_EQ(RegexMatch::kLimitReached, NarrowRegex(kQueryLinePattern, kRegexDotAll).Match(line300))
      << "the engine no longer needs the matcher: the tests can compare the two on long lines";
}

TEST(QueryLineTest, NoGroupsWanted) {
  EXPECT_TRUE(MatchQueryLine(kLine));
  EXPECT_FALSE(MatchQueryLine("HBA=x"));
}

}  // namespace
