// SPDX-License-Identifier: Apache-2.0
// Label values of the metrics file: the three characters the text format
// escapes, and bytes that are not UTF-8 (adapter texts come from libraries),
// which the collector would refuse with the whole file.
#include "framework/run_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LabelCase {
  const char* name;
  std::string raw;
  std::string written;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

const LabelCase kLabelCases[] = {
    {"Plain", "Brocade-425-0", "Brocade-425-0"},
    {"Empty", "", ""},
    {"QuoteBackslashLineFeed", "a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
    {"OtherControlsAsTheyAre", "a\tb\rc", "a\tb\rc"},
    {"Utf8Kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"Latin1ByteReplaced", "Caf\xE9!", "Caf\xEF\xBF\xBD!"},
    {"CutSequenceAtTheEnd", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"LoneContinuationByte", "\x80x", "\xEF\xBF\xBDx"},
    {"OverlongSlashReplaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"SurrogateReplaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class LabelValueTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelValueTest, EscapedAsTheFormatAsks) {
  EXPECT_EQ(GetParam().written, MetricsLabelValue(GetParam().raw));
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelValueTest, ::testing::ValuesIn(kLabelCases),
                         [](const ::testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

}  // namespace
