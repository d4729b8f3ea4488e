// SPDX-License-Identifier: Apache-2.0
// How LoadHbaLibraries reads /etc/hba.conf into library rows. The paths name
// no library, so every accepted line shows as a row that failed to load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "fcaccess/hba_library_table.h"
#include "host/file_checks.h"
#include "fcaccess_sim_fixture.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The (name, path) of every row that a line took; rows are taken in order and
// an accepted name is never empty.
Rows TakenRows() {
  Rows rows;
  for (const HbaLibraryEntry& row : HbaLibraries().Rows) {
    if (row.Name[0] == '\0') break;
    rows.emplace_back(row.Name, row.Path);
  }
  return rows;
}

// The same from the text alone; rows must come numbered in order.
Rows ParsedRows(const std::string& conf) {
  Rows rows;
  for (const HbaConfLine& line : ParseHbaConf(conf)) {
    EXPECT_EQ(static_cast<int>(rows.size()), line.row) << line.name;
    rows.emplace_back(line.name, line.path);
  }
  return rows;
}

class HbaConfTest : public FcAccessTest {};

TEST_F(HbaConfTest, LinesBecomeRows) {
  const std::string longComment = "#" + std::string(510, 'x') + "evil\t/x/evil.so\n";
  const struct {
    const char* label;
    std::string conf;
    Rows want;
  } cases[] = {
      {"comment and blank lines", "# lib\t/x/c.so\n\nlib\t/x/a.so\n", {{"lib", "/x/a.so"}}},
      {"a line with neither TAB nor space", "lonely\nlib\t/x/a.so\n", {{"lib", "/x/a.so"}}},
      {"the first TAB separates, the blanks after it are skipped", "lib\t\t /x/a.so\n", {{"lib", "/x/a.so"}}},
      {"a TAB after a space: the name keeps its space", "my lib\t/x/a.so\n", {{"my lib", "/x/a.so"}}},
      {"no TAB: the first space separates", "lib   /x/a.so\n", {{"lib", "/x/a.so"}}},
      {"leading space and no TAB: empty name", " lib /x/a.so\n", {}},
      {"leading spaces before a TAB stay in the name", "  lib\t/x/a.so\n", {{"  lib", "/x/a.so"}}},
      {"no path after the blanks", "lib\t  \nother\t\n", {}},
      {"the filter cuts at -", "ql\t/usr/lib64/libqlsdm-x86_64.so\n", {{"ql", "/usr/lib64/libqlsdm"}}},
      {"the filter cuts a CR and a trailing blank", "a\t/x/a.so\r\nb\t/x/b.so \n",
       {{"a", "/x/a.so"}, {"b", "/x/b.so"}}},
      {"a path that filters to nothing still takes a row", "a\t-x\nb\t/x/b.so\n", {{"a", ""}, {"b", "/x/b.so"}}},
      {"the last line needs no newline", "a\t/x/a.so", {{"a", "/x/a.so"}}},
      {"the tail of a long comment is no line", longComment + "lib\t/x/a.so\n", {{"lib", "/x/a.so"}}},
      {"a 64-character name is cut to 63", std::string(64, 'n') + "\t/x/a.so\n",
       {{std::string(63, 'n'), "/x/a.so"}}},
      {"a 255-character path fits", "a\t/" + std::string(254, 'p') + "\n", {{"a", "/" + std::string(254, 'p')}}},
      {"a 256-character path is skipped", "a\t/" + std::string(255, 'p') + "\nb\t/x/b.so\n", {{"b", "/x/b.so"}}},
  };
  for (const auto& c : cases) {
    ResetHbaLibraryTableForTest();
    WriteHbaConf(c.conf);
    EXPECT_EQ(kHbaConfRead, LoadHbaLibraries()) << c.label;
    EXPECT_EQ(c.want, TakenRows()) << c.label;
    EXPECT_EQ(c.want, ParsedRows(c.conf)) << c.label;
  }
}

TEST_F(HbaConfTest, FailedLibrariesKeepTheirRowsAndStatus) {
  WriteHbaConf("a\t/missing/a.so\nb\t/missing/b.so\n");
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(kHbaLibraryNeverLoaded, HbaLibraries().Rows[i].Status) << "row " << i;
    EXPECT_EQ(nullptr, HbaLibraries().Rows[i].Handle) << "row " << i;
  }
  EXPECT_EQ(0u, ListHbaAdapters());
}

TEST_F(HbaConfTest, OnlyThirtyTwoLinesAreTaken) {
  std::string conf;
  for (int i = 0; i < 40; ++i) conf += "lib" + std::to_string(i) + "\t/x/" + std::to_string(i) + ".so\n";
  WriteHbaConf(conf);
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  const Rows rows = TakenRows();
  ASSERT_EQ(32u, rows.size());
  EXPECT_EQ("lib31", rows.back().first);
  EXPECT_EQ(rows, ParsedRows(conf));
}

TEST_F(HbaConfTest, MissingFileTouchesNoRow) {
  EXPECT_EQ(kHbaConfUnreadable, LoadHbaLibraries());
  EXPECT_TRUE(TakenRows().empty());
}

// Only a regular file is read (a link to one is fine), and no further than a
// real hba.conf ever reaches: a link to /dev/zero or a FIFO is unreadable, and
// discovery says why.
TEST_F(HbaConfTest, OnlyARegularFileIsReadAndOnlyUpToItsBound) {
  const std::string conf = Host("/etc/hba.conf");
  Write("/etc/hba.conf", "");
  ASSERT_EQ(0, unlink(conf.c_str()));
  ASSERT_EQ(0, symlink("/dev/zero", conf.c_str()));
  std::string problem;
  EXPECT_EQ(kHbaConfUnreadable, LoadHbaLibraries(&problem));
  EXPECT_NE(std::string::npos, HbaDiscoverySummary(problem).find("cannot be read: a device, not a regular file"))
      << HbaDiscoverySummary(problem);
  ASSERT_EQ(0, unlink(conf.c_str()));
  ASSERT_EQ(0, mkfifo(conf.c_str(), 0644));
  EXPECT_EQ(kHbaConfUnreadable, LoadHbaLibraries());
  EXPECT_TRUE(TakenRows().empty());
  ASSERT_EQ(0, unlink(conf.c_str()));

  // A line past the bound is never read.
  std::string text = "first\t/usr/lib/first.so\n";
  text += std::string(kMaxTextFileBytes - text.size() - 4, '#') + "\n";
  text += "second\t/usr/lib/second.so\n";
  Write("/etc/hba.conf", text);
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries(&problem));
  EXPECT_EQ("", problem);
  EXPECT_EQ((Rows{{"first", "/usr/lib/first.so"}}), TakenRows());
  EXPECT_NE(std::string::npos, HbaDiscoverySummary(problem).find("no library named in"))
      << HbaDiscoverySummary(problem);
}

// A path the filter cut short names another file than the line did: when that
// cannot be opened, standard error names it with the path as written, once
// however often the table is loaded. A cut path that opens, and a whole path
// that does not, say nothing of a cut.
TEST_F(HbaConfTest, ACutPathThatCannotBeOpenedIsNamedAsWritten) {
  AddLibrary("/usr/lib/libfcsim.so");
  WriteHbaConf("cut\t@/usr/lib/libfcsim-2.so\nopens\t@/usr/lib/libfcsim.so\r\nwhole\t@/usr/lib/missing.so\n");
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  FreeHbaLibraries();
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  EXPECT_NE(nullptr, HbaLibraries().Rows[1].Handle);
  EXPECT_EQ("fwrun: the library " + Host("/usr/lib/libfcsim") + " of " + Host("/etc/hba.conf") +
                " is not loaded: nothing is there (its path is cut at '-' from " + Host("/usr/lib/libfcsim-2.so") +
                ": a library path there ends at its first character other than a letter, a digit, '_', '.' or "
                "'/')\n",
            m_env->Errors());
}

}  // namespace
