// SPDX-License-Identifier: Apache-2.0
// The HBA library table against copies of the simulated library: loading and
// its status per row, the adapter-name list, combined handles and the calls
// routed through them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fcaccess/dynamic_library.h"
#include "fcaccess/hba_library_table.h"
#include "fcaccess_sim_fixture.h"
#include "support/temp_dir.h"

namespace {

// Six hba.conf lines: row 1 names no file; rows 2 to 4 fail registration,
// report version 0 and fail their load.
const char kScenario[] = R"(
[library first]
file = /usr/lib/libfcsim_first.so
[library refuses]
file = /usr/lib/libfcsim_refuses.so
register = fail
[library old]
file = /usr/lib/libfcsim_old.so
register = version0
[library broken]
file = /usr/lib/libfcsim_broken.so
register = loadfail
[library second]
file = /usr/lib/libfcsim_second.so

[adapter]
library = first
name = A0
[adapter]
library = second
name = B0
model = 1860
[adapter]
library = first
name = A1
fail = name
[adapter]
library = first
name = A2
[adapter]
library = second
name = B1
fail = open
)";

// A library's row is its line's position here, counted from 0, so "second" is row 5. The expected
// status lists, the "@5" suffixes and the handles built with 5u << 16 all depend on that order;
// moving or inserting a line changes them.
const char kHbaConf[] =
    "first\t@/usr/lib/libfcsim_first.so\n"
    "missing\t@/usr/lib/libfcsim_missing.so\n"
    "refuses\t@/usr/lib/libfcsim_refuses.so\n"
    "old\t@/usr/lib/libfcsim_old.so\n"
    "broken\t@/usr/lib/libfcsim_broken.so\n"
    "second\t@/usr/lib/libfcsim_second.so\n";

class HbaLibraryTableTest : public FcAccessTest {
 protected:
  // Loads the six libraries and lists their adapters.
  void LoadSixLibraries() {
    UseScenario(kScenario);
    // "missing" is left out on purpose: its hba.conf line still takes row 1, but there is no file
    // to open.
    for (const char* name : {"first", "refuses", "old", "broken", "second"}) {
      AddLibrary(std::string("/usr/lib/libfcsim_") + name + ".so");
    }
    WriteHbaConf(kHbaConf);
    // A failed ASSERT returns from the function it stands in, which is why this helper must return
    // void.
    ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
    ListHbaAdapters();
  }

  // Reads rows by position whether or not a line took them, so a caller can ask for one row more
  // than hba.conf has lines and see an untouched row.
  static std::vector<int> Statuses(int rows) {
    std::vector<int> statuses;
    for (int i = 0; i < rows; ++i) statuses.push_back(HbaLibraries().Rows[i].Status);
    return statuses;
  }

  // Joins each name to the row of its library, as in "B0@5", so that one comparison checks the
  // order, the names and the owners.
  static std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    const HbaAdapterNameList& list = HbaAdapterNames();
    for (HBA_UINT32 i = 0; i < list.Count; ++i) {
      names.push_back(std::string(list.Rows[i].Name) + "@" + std::to_string(list.Rows[i].LibraryIndex));
    }
    return names;
  }
};

TEST_F(HbaLibraryTableTest, LoadsEachLineIntoItsRowAndListsTheLoadedOnes) {
  LoadSixLibraries();
  // 1 is a loaded row and 0 one whose library was never opened: row 1 has no file, and row 6 has
  // no line. Failed registration, version 0 and a failed load all give 2.
  EXPECT_EQ((std::vector<int>{1, 0, 2, 2, 2, 1, 0}), Statuses(7));
  // A1's library fails to name it, so it is left out.
  EXPECT_EQ((std::vector<std::string>{"A0@0", "A2@0", "B0@5", "B1@5"}), ListedNames());

  char name[kHbaAdapterNameSize];
  // The index counts through the joined list of all libraries: A0 is 0, A2 is 1, B0 is 2 and B1 is
  // 3, so 4 is the first index past the end.
  ASSERT_EQ(HBA_STATUS_OK, HBA_GetAdapterName(2, name));
  EXPECT_STREQ("B0", name);
  EXPECT_EQ(HBA_STATUS_ERROR_ILLEGAL_INDEX, HBA_GetAdapterName(4, name));

  char path[kHbaLibraryPathSize];
  // The argument is an adapter index, not a library row: adapter 3 is B1, whose library sits in
  // row 5. Past the end, the call must also empty the buffer, which still holds the path from this
  // call.
  EXPECT_EQ(HbaLibraries().Rows[5].Handle, GetHbaLibraryPath(3, path));
  EXPECT_EQ(Host("/usr/lib/libfcsim_second.so"), path);
  EXPECT_EQ(nullptr, GetHbaLibraryPath(4, path));
  EXPECT_STREQ("", path);
}

TEST_F(HbaLibraryTableTest, CombinedHandlesReachTheOwningLibrary) {
  LoadSixLibraries();
  // The simulated library's handles are 0x100 + the adapter's scenario position.
  const HBA_HANDLE b0 = HBA_OpenAdapter("B0");
  // The row is in the upper 16 bits and the library's own handle in the lower 16. B0 is at
  // scenario position 1 and in row 5, which gives 0x50101; A0, in row 0, keeps its plain 0x100.
  EXPECT_EQ((5u << 16) | 0x101u, b0);
  EXPECT_EQ(0x100u, HBA_OpenAdapter("A0"));
  EXPECT_EQ(0u, HBA_OpenAdapter("B1")) << "the library's open fails";
  EXPECT_EQ(0u, HBA_OpenAdapter("A1")) << "not listed";
  EXPECT_EQ(0u, HBA_OpenAdapter("b0")) << "names compare case-sensitively";

  HBA_ADAPTERATTRIBUTES attributes = {};
  ASSERT_EQ(HBA_STATUS_OK, HBA_GetAdapterAttributes(b0, &attributes));
  EXPECT_STREQ("1860", attributes.Model);
  HBA_PORTATTRIBUTES port = {};
  EXPECT_EQ(HBA_STATUS_ERROR_NOT_SUPPORTED, HBA_GetDiscoveredPortAttributes(b0, 0, 0, &port))
      << "an entry point the library did not register";
  HBA_RefreshInformation(b0);  // not registered either: nothing is called

  // Two kinds of failure are told apart: a row number outside the table's 32 rows is an invalid
  // handle, while a row inside it that is not loaded gives the general error. Row 32 is the first
  // one outside.
  const struct {
    const char* label;
    HBA_HANDLE combined;
    HBA_STATUS want;
    HBA_UINT32 index;
    HBA_HANDLE handle;
  } cases[] = {
      {"loaded row 5", (5u << 16) | 0x1234u, HBA_STATUS_OK, 5, 0x1234},
      {"loaded row 0, handle 0xFFFF", 0xFFFFu, HBA_STATUS_OK, 0, 0xFFFF},
      {"row 32", 32u << 16, HBA_STATUS_ERROR_INVALID_HANDLE, 0, 0},
      {"row 0xFFFF", 0xFFFF0001u, HBA_STATUS_ERROR_INVALID_HANDLE, 0, 0},
      {"row never loaded", (1u << 16) | 1u, HBA_STATUS_ERROR, 0, 0},
      {"row whose registration failed", (2u << 16) | 1u, HBA_STATUS_ERROR, 0, 0},
  };
  for (const auto& c : cases) {
    HBA_UINT32 index = 0;
    HBA_HANDLE handle = 0;
    EXPECT_EQ(c.want, SplitHbaHandle(c.combined, index, handle)) << c.label;
    EXPECT_EQ(c.index, index) << c.label;
    EXPECT_EQ(c.handle, handle) << c.label;
  }
  EXPECT_EQ(HBA_STATUS_ERROR_INVALID_HANDLE, HBA_GetAdapterAttributes(32u << 16, &attributes));
}

TEST_F(HbaLibraryTableTest, FreeAndReloadKeepTheNameList) {
  LoadSixLibraries();
  const HBA_HANDLE b0 = HBA_OpenAdapter("B0");
  ASSERT_NE(0u, b0);

  EXPECT_EQ(0, FreeHbaLibraries());
  // Freeing turns the loaded rows 0 and 5 from 1 to 2; row 1 stays 0 because it never held a
  // library.
  EXPECT_EQ((std::vector<int>{2, 0, 2, 2, 2, 2}), Statuses(6));
  EXPECT_EQ(nullptr, HbaLibraries().Rows[0].Handle);
  HBA_ADAPTERATTRIBUTES attributes = {};
  EXPECT_EQ(HBA_STATUS_ERROR, HBA_GetAdapterAttributes(b0, &attributes));
  // B0 is still among the four listed names, so the open fails because its row is no longer
  // loaded, not because the name is unknown.
  EXPECT_EQ(0u, HBA_OpenAdapter("B0"));
  EXPECT_EQ(4u, HbaAdapterNames().Count);

  // The adapters are not listed again after this load. The kept names still lead to the right
  // libraries because the same hba.conf puts each library back into its old row, and B0 gets the
  // same combined handle.
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  EXPECT_EQ((std::vector<int>{1, 0, 2, 2, 2, 1}), Statuses(6));
  EXPECT_EQ((std::vector<std::string>{"A0@0", "A2@0", "B0@5", "B1@5"}), ListedNames());
  EXPECT_EQ(b0, HBA_OpenAdapter("B0"));
  EXPECT_EQ(HBA_STATUS_OK, HBA_GetAdapterAttributes(b0, &attributes));
}

TEST_F(HbaLibraryTableTest, AdapterCountsAndNamesStayInsideTheList) {
  const std::string longName(70, 'L');
  const struct {
    const char* label;
    std::string scenario;
    std::vector<std::string> want;  // empty: check only the count
    HBA_UINT32 count;
  } cases[] = {
      {"a negative count lists nothing",
       "[library first]\nfile = /usr/lib/libfcsim_first.so\nadapter-count = -1\n[adapter]\nname = A0\n",
       {},
       0},
      {"a huge count lists the adapters that have names",
       "[library first]\nfile = /usr/lib/libfcsim_first.so\nadapter-count = 1000\n"
       "[adapter]\nname = A0\n[adapter]\nname = A1\n",
       {"A0@0", "A1@0"},
       2},
      {"a name of 70 characters is cut to 63",
       "[library first]\nfile = /usr/lib/libfcsim_first.so\n[adapter]\nname = " + longName + "\n",
       {std::string(63, 'L') + "@0"},
       1},
  };
  AddLibrary("/usr/lib/libfcsim_first.so");
  WriteHbaConf("first\t@/usr/lib/libfcsim_first.so\n");
  for (const auto& c : cases) {
    // The table and name list outlast a single load, so each case starts from a reset one and its
    // count can come only from its own scenario.
    ResetHbaLibraryTableForTest();
    UseScenario(c.scenario);
    ASSERT_EQ(kHbaConfRead, LoadHbaLibraries()) << c.label;
    // An odd adapter count is no load failure; it matters only when the adapters are listed.
    ASSERT_EQ(kHbaLibraryLoaded, HbaLibraries().Rows[0].Status) << c.label;
    EXPECT_EQ(c.count, ListHbaAdapters()) << c.label;
    EXPECT_EQ(c.want, ListedNames()) << c.label;
  }
}

TEST_F(HbaLibraryTableTest, ListsNoMoreThanSixtyFourAdapters) {
  std::string scenario =
      "[library first]\nfile = /usr/lib/libfcsim_first.so\n"
      "[library second]\nfile = /usr/lib/libfcsim_second.so\n";
  for (int i = 0; i < 80; ++i) {
    // 10 + i runs from 10 to 89, so the last WWN byte always has two digits and no two adapters
    // share a WWN.
    scenario += "[adapter]\nlibrary = " + std::string(i < 40 ? "first" : "second") + "\nname = N" +
                std::to_string(i) + "\nnode-wwn = 20:00:00:00:00:00:00:" + std::to_string(10 + i) + "\n";
  }
  UseScenario(scenario);
  AddLibrary("/usr/lib/libfcsim_first.so");
  AddLibrary("/usr/lib/libfcsim_second.so");
  WriteHbaConf("first\t@/usr/lib/libfcsim_first.so\nsecond\t@/usr/lib/libfcsim_second.so\n");
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  // The limit holds for the whole list, not per library: 40 names come from the first library and
  // the remaining 24, N40 to N63, from the second.
  ASSERT_EQ(64u, ListHbaAdapters());
  EXPECT_STREQ("N39", HbaAdapterNames().Rows[39].Name);
  EXPECT_STREQ("N40", HbaAdapterNames().Rows[40].Name);
  EXPECT_EQ(1, HbaAdapterNames().Rows[40].LibraryIndex);
  EXPECT_STREQ("N63", HbaAdapterNames().Rows[63].Name);
}

// A library named through a directory link is loaded by the path that was
// checked, not through the link, which could be re-pointed meanwhile.
TEST(OpenLibraryTest, LoadsThePathAsCheckedNotThroughALink) {
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.Join("real").c_str(), 0755));
  std::error_code error;
  std::filesystem::copy_file(SimServer::LibraryPath(), dir.Join("real/libfcsim_linked.so"), error);
  ASSERT_FALSE(error) << error.message();
  // The target is relative, so it resolves from the directory that holds the link.
  ASSERT_EQ(0, symlink("real", dir.Join("via").c_str()));

  void* handle = OpenLibrary(dir.Join("via/libfcsim_linked.so").c_str());

  ASSERT_NE(nullptr, handle) << dlerror();
  // The loader's link map records the path the library was opened by, which would contain "via"
  // had the link been followed at load time.
  link_map* map = nullptr;
  ASSERT_EQ(0, dlinfo(handle, RTLD_DI_LINKMAP, &map)) << dlerror();
  // realpath also resolves links in the temporary directory's own path, so the comparison holds
  // wherever that directory lies. Given a null buffer it allocates the result, which must be
  // freed.
  char* real = realpath(dir.Join("real/libfcsim_linked.so").c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  EXPECT_STREQ(real, map->l_name);
  std::free(real);
  // Closing comes last because the link map and its name belong to the loaded library.
  dlclose(handle);
}

}  // namespace
