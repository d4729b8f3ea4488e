// SPDX-License-Identifier: Apache-2.0
// The vendor-library access: vendor selection by adapter name, route A
// (ProbeVendorLibrary and ReadAttributes2 on the HBA library itself) and
// route B (ScanVendorLibrary over the fixed files), against copies of the
// simulated library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fcaccess/adapter_record.h"
#include "fcaccess/hba_library_table.h"
#include "fcaccess/vendor_library.h"
#include "fcaccess_sim_fixture.h"

namespace {

// The node WWNs of the scenario adapters Brocade-0 and Brocade-1. They differ in the last byte
// alone, so a comparison that stops early would take one for the other.
const HBA_WWN kFirstWwn = {{0x20, 0, 0, 0x05, 0x1e, 0, 0, 0x01}};
const HBA_WWN kSecondWwn = {{0x20, 0, 0, 0x05, 0x1e, 0, 0, 0x02}};

// The four PCI outputs, preset so that an untouched output shows.
struct Pci {
  HBA_UINT32 subsystemId = 0xDEAD;
  HBA_UINT8 bus = 0xEE;
  HBA_UINT8 function = 0xEE;
  HBA_UINT8 domain = 0xEE;
  // The returned fields refer to this object's members, which is how a call's results show up
  // here; the Pci must outlive them.
  PciFields Fields() { return {subsystemId, bus, function, domain}; }
  bool Untouched() const { return subsystemId == 0xDEAD && bus == 0xEE && function == 0xEE && domain == 0xEE; }
};

// "qlogic" is tested before "Emulex" wherever the words stand, so "Emulex LPe12002 qlogic" selects
// libqlsdm. Other names, including the empty one and those with different case, fall through to
// bfahbaapi, so a caller gets a library choice even for an unknown adapter.
TEST(SelectVendorLibraryTest, FirstMatchingWordWinsCaseSensitively) {
  const struct {
    const char* name;
    const char* keyword;
  } cases[] = {
      {"qlogic-2562", "libqlsdm"},      {"Emulex LPe12002 qlogic", "libqlsdm"},
      {"Emulex-LPe12002", "libemsdm"}, {"QLogic-2562", "bfahbaapi"},
      {"emulex", "bfahbaapi"},          {"Brocade-1860", "bfahbaapi"},
      {"Undefined", "bfahbaapi"},       {"", "bfahbaapi"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.keyword, SelectVendorLibrary(c.name).PathKeyword) << c.name;
  EXPECT_STREQ("unable to load qlsdm", SelectVendorLibrary("qlogic").LoadMessage);
  EXPECT_STREQ("/usr/lib64/libemsdm.so", SelectVendorLibrary("Emulex").Files[1]);
}

// The HBA library's file name holds "bfahbaapi", the keyword selected for these adapter names, and
// that sends ReadVendorAttributes down route A. The second adapter fails its vendor attribute
// read, which gives the error path a handle of its own.
const char kScenario[] = R"(
[library brocade]
file = /usr/lib/bfahbaapi_hba.so

[vendor-library]
file = /usr/lib/bfahbaapi.so
[vendor-library]
file = /usr/lib64/bfahbaapi.so
[vendor-library]
file = /lib/cim/bfahbaapi.so

[adapter]
name = Brocade-0
node-wwn = 20:00:00:05:1e:00:00:01
pci = 0000:05:00.3
subsystem = 1657:0014
[adapter]
name = Brocade-1
node-wwn = 20:00:00:05:1e:00:00:02
pci = 0002:81:00.1
subsystem = 10df:fe00
fail = vendor-attributes
)";

class VendorRouteATest : public FcAccessTest {
 protected:
  void SetUp() override {
    FcAccessTest::SetUp();
    UseScenario(kScenario);
    AddLibrary("/usr/lib/bfahbaapi_hba.so");
    WriteHbaConf("brocade\t@/usr/lib/bfahbaapi_hba.so\n");
    ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
    ASSERT_EQ(2u, ListHbaAdapters());
  }
};

// The return value says only whether the path holds the vendor's keyword; lookupStatus says
// whether the entry point was found, with 0 for success. Callers need both, since a null handle or
// a missing entry point still returns 1. Without the keyword neither output is written.
TEST_F(VendorRouteATest, ProbeFindsTheKeywordAndTheEntryPoint) {
  char path[kHbaLibraryPathSize];
  void* library = GetHbaLibraryPath(0, path);
  ASSERT_NE(nullptr, library);
  void* program = dlopen(nullptr, RTLD_LAZY);  // has no ZVRFC_ entry points
  ASSERT_NE(nullptr, program);

  const struct {
    const char* label;
    const char* name;
    void* library;
    int want;
    int lookupStatus;
    const char* message;
  } cases[] = {
      {"found", "Brocade-0", library, 1, 0, "dlsym for ZVRFC_GetAdapterAttributes2 success!"},
      {"no handle", "Brocade-0", nullptr, 1, 1, "libHandle is NULL; cannot dlsym"},
      {"no entry point", "Brocade-0", program, 1, 1, "unable to dlsym for ZVRFC_GetAdapterAttributes2"},
      {"another vendor's keyword", "qlogic-0", library, 0, 7, "untouched"},
  };
  for (const auto& c : cases) {
    std::string message = "untouched";
    // The preset 7 is neither 0 nor 1, so a status left unwritten can be told from a real one.
    int lookupStatus = 7;
    EXPECT_EQ(c.want, ProbeVendorLibrary(c.name, path, c.library, message, lookupStatus)) << c.label;
    EXPECT_EQ(c.lookupStatus, lookupStatus) << c.label;
    EXPECT_EQ(c.message, message) << c.label;
  }
  dlclose(program);
}

TEST_F(VendorRouteATest, ReadAttributes2CopiesOnlyOnAMatchingWwn) {
  char path[kHbaLibraryPathSize];
  std::string message;
  int lookupStatus = 1;
  // ReadAttributes2 is given no library, so it depends on the entry point found by this probe,
  // which has to succeed first.
  ASSERT_EQ(1, ProbeVendorLibrary("Brocade-0", path, GetHbaLibraryPath(0, path), message, lookupStatus));
  ASSERT_EQ(0, lookupStatus);
  const HBA_HANDLE first = HBA_OpenAdapter("Brocade-0");
  const HBA_HANDLE second = HBA_OpenAdapter("Brocade-1");
  ASSERT_EQ(0x100u, first);

  Pci other;
  message = "untouched";
  // A WWN mismatch is not an error: the result is kAttributes2Read, the same as for a match, while
  // the outputs and the message stay as they were. The result alone does not tell a caller that
  // values were copied.
  EXPECT_EQ(kAttributes2Read, ReadAttributes2(kSecondWwn, other.Fields(), message, first));
  EXPECT_TRUE(other.Untouched());
  EXPECT_EQ("untouched", message);

  Pci pci;
  EXPECT_EQ(kAttributes2Read, ReadAttributes2(kFirstWwn, pci.Fields(), message, first));
  // The subsystem id packs the device above the vendor: 1657:0014 becomes 0x0014 << 16 | 0x1657 =
  // 0x00141657.
  EXPECT_EQ(0x00141657u, pci.subsystemId);
  EXPECT_EQ(5, pci.bus);
  EXPECT_EQ(3, pci.function);
  EXPECT_EQ(0, pci.domain);
  EXPECT_EQ("read adapter attribs Success! handle used is 0x100", message);

  Pci failed;
  // Unlike a mismatch, a failed read does write the message, naming the handle and the library's
  // status, but still leaves the PCI outputs alone.
  EXPECT_EQ(kAttributes2Failed, ReadAttributes2(kSecondWwn, failed.Fields(), message, second));
  EXPECT_TRUE(failed.Untouched());
  EXPECT_EQ("fail to read adapter attribs: handle used is 0x101: retStatus is 0x1", message);
}

TEST_F(VendorRouteATest, ReadVendorAttributesUsesTheHbaLibraryItself) {
  FcHbaAdapter adapter;
  adapter.SetIndex(0);
  ASSERT_EQ(kReadComplete, ReadAdapterAttributes(adapter));
  // Taken before the call and compared after it, the handle shows together with the status that
  // the library was not swapped for a newly loaded one.
  void* const handle = HbaLibraries().Rows[0].Handle;
  ReadVendorAttributes(adapter);
  EXPECT_EQ(0x00141657u, adapter.SubsystemId());
  EXPECT_EQ(5, adapter.PciBus());
  EXPECT_EQ(3, adapter.PciFunction());
  EXPECT_EQ(kHbaLibraryLoaded, HbaLibraries().Rows[0].Status);
  EXPECT_EQ(handle, HbaLibraries().Rows[0].Handle) << "route A leaves the libraries loaded";
}

// The path of a real shared library that has none of the ZVRFC_ entry points.
std::string LibraryWithoutVendorEntryPoints() {
  // RTLD_NOLOAD gives a handle only when the library is already in the process. If it is not, the
  // result is "" and the caller's assertion stops the test.
  void* pcre = dlopen("libpcre2-8.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (pcre == nullptr) return "";
  Dl_info info = {};
  const bool found = dladdr(dlsym(pcre, "pcre2_config_8"), &info) != 0 && info.dli_fname != nullptr;
  // The text is copied before dlclose because dli_fname points to memory that belongs to the
  // loader.
  std::string path = found ? info.dli_fname : "";
  dlclose(pcre);
  return path;
}

class VendorRouteBTest : public FcAccessTest {};

TEST_F(VendorRouteBTest, ScanGivesEachResultAndItsMessage) {
  // Scenario adapters belong to an HBA library; this one is never loaded.
  const std::string adapters =
      "[library hba]\nfile = /usr/lib/libfcsim_unused.so\n"
      "[adapter]\nname = Brocade-0\nnode-wwn = 20:00:00:05:1e:00:00:01\n"
      "[adapter]\nname = Brocade-1\nnode-wwn = 20:00:00:05:1e:00:00:02\npci = 0002:81:00.1\n"
      "subsystem = 10df:fe00\n";
  const std::string vendorAt64 = "[vendor-library]\nfile = /usr/lib64/bfahbaapi.so\n";
  // The adapters text ends inside the Brocade-1 section, so an appended "fail = ..." line applies
  // to that adapter. Those rows look for an all-zero WWN, which neither adapter has, so the scan
  // cannot end on a match before it reaches the failure.
  const struct {
    const char* label;
    std::string scenario;
    std::string file;  // where the vendor library lies; "" for nowhere
    bool realLibrary;  // a library without the ZVRFC_ entry points
    const char* name;
    HBA_WWN wwn;
    int want;
    std::string message;
  } cases[] = {
      {"found through the second fixed file", vendorAt64 + adapters, "/usr/lib64/bfahbaapi.so", false, "Brocade",
       kSecondWwn, kScanFound, "pass"},
      {"found through the third fixed file", adapters, "/lib/cim/bfahbaapi.so", false, "Brocade", kSecondWwn,
       kScanFound, "pass"},
      {"no file opens", adapters, "", false, "Brocade", kSecondWwn, kScanNoLibrary, "unable to load bfahbaapi"},
      {"the qlogic files are sought for a qlogic name", adapters, "/usr/lib/bfahbaapi.so", false, "qlogic-0",
       kSecondWwn, kScanNoLibrary, "unable to load qlsdm"},
      {"an entry point is missing", adapters, "/usr/lib/bfahbaapi.so", true, "Brocade", kSecondWwn,
       kScanMissingEntryPoint, "unable to dlsym for ZVRFC_LoadLibrary"},
      {"the library fails to load", "[vendor-library]\nfile = /usr/lib/bfahbaapi.so\nload = fail\n" + adapters,
       "/usr/lib/bfahbaapi.so", false, "Brocade", kSecondWwn, kScanLoadFailed, "fail to load library"},
      {"an adapter name fails", adapters + "fail = vendor-name\n", "/usr/lib/bfahbaapi.so", false, "Brocade",
       HBA_WWN{}, kScanNameFailed, "fail to get adapter number"},
      {"an adapter fails to open", adapters + "fail = vendor-open\n", "/usr/lib/bfahbaapi.so", false, "Brocade",
       HBA_WWN{}, kScanOpenFailed, "fail to open adapter"},
      {"an attribute read fails", adapters + "fail = vendor-attributes\n", "/usr/lib/bfahbaapi.so", false,
       "Brocade", HBA_WWN{}, kScanAttributesFailed, "fail to read adapter attribs, adapterHandle 0x101, retStatus 0x1"},
      {"no adapter has the WWN", adapters, "/usr/lib/bfahbaapi.so", false, "Brocade", HBA_WWN{}, kScanNoMatch,
       "could not find WWNN match"},
      {"a library without adapters", "", "/usr/lib/bfahbaapi.so", false, "Brocade", kFirstWwn, kScanNoMatch,
       "could not find WWNN match"},
  };
  const std::string withoutEntryPoints = LibraryWithoutVendorEntryPoints();
  ASSERT_FALSE(withoutEntryPoints.empty());
  int n = 0;
  for (const auto& c : cases) {
    // A fresh set of fixed paths per case: the loader keeps a library it has
    // seen at a path, so one path must not change its library.
    FakeSystemEnv env(m_root + "/case" + std::to_string(n++));
    ScopedSystemEnv scope(env);
    // UseScenario writes below the fixture's m_root, not below the case's own root, so each pass
    // replaces the scenario and must do so before the scan.
    UseScenario(c.scenario);
    if (!c.file.empty()) {
      const std::string target = env.HostPath(c.file);
      std::filesystem::create_directories(std::filesystem::path(target).parent_path());
      std::filesystem::copy_file(c.realLibrary ? withoutEntryPoints : SimServer::LibraryPath(), target);
    }
    // The scan writes the adapter names it reads into this buffer, so it must be writable,
    // kVendorNameSize long and filled anew for each case.
    char name[kVendorNameSize];
    std::snprintf(name, sizeof name, "%s", c.name);
    Pci pci;
    std::string message;
    EXPECT_EQ(c.want, ScanVendorLibrary(c.wwn, name, pci.Fields(), message)) << c.label;
    EXPECT_EQ(c.message, message) << c.label;
    if (c.want == kScanFound) {
      // These are the values of Brocade-1 at 0002:81:00.1: 10df:fe00 packs to 0xfe0010df, and bus
      // 0x81 would come out negative if the byte were treated as signed.
      EXPECT_EQ(0xfe0010dfu, pci.subsystemId) << c.label;
      EXPECT_EQ(0x81, pci.bus) << c.label;
      EXPECT_EQ(1, pci.function) << c.label;
      EXPECT_EQ(2, pci.domain) << c.label;
    } else {
      // No failure leaves partial results, even when Brocade-0 was read without error before
      // Brocade-1 failed.
      EXPECT_TRUE(pci.Untouched()) << c.label;
    }
  }
}

// An all-zero WWN is compared like any other and does not stand for "any adapter": the scan passes
// over A and stops at Z, known by its bus 9. This matters because a record whose attributes could
// not be read still holds the all-zero default.
TEST_F(VendorRouteBTest, AnAllZeroWwnMatchesOnlyAnAllZeroAdapter) {
  UseScenario(
      "[library hba]\nfile = /usr/lib/libfcsim_unused.so\n"
      "[adapter]\nname = A\nnode-wwn = 20:00:00:00:00:00:00:01\n"
      "[adapter]\nname = Z\nnode-wwn = 00:00:00:00:00:00:00:00\npci = 0000:09:00.0\n");
  AddLibrary("/usr/lib/bfahbaapi.so");
  // "Undefined" holds neither vendor word, so the scan searches the bfahbaapi files.
  char name[kVendorNameSize] = "Undefined";
  Pci pci;
  std::string message;
  EXPECT_EQ(kScanFound, ScanVendorLibrary(HBA_WWN{}, name, pci.Fields(), message));
  EXPECT_EQ(9, pci.bus);
  EXPECT_STREQ("Z", name) << "the name buffer holds the last name read";
}

// The HBA library's file name lacks "bfahbaapi", so route A does not apply and the copy at
// /usr/lib/bfahbaapi.so is scanned instead. ReadVendorAttributes then returns the scan's own
// result code.
TEST_F(VendorRouteBTest, ReadVendorAttributesReloadsTheHbaLibraries) {
  UseScenario(
      "[library brocade]\nfile = /usr/lib/libfcsim_bfa.so\n"
      "[adapter]\nname = Brocade-0\nnode-wwn = 20:00:00:05:1e:00:00:01\npci = 0001:07:00.2\n"
      "subsystem = 1657:0014\n");
  AddLibrary("/usr/lib/libfcsim_bfa.so");
  AddLibrary("/usr/lib/bfahbaapi.so");
  WriteHbaConf("brocade\t@/usr/lib/libfcsim_bfa.so\n");
  ASSERT_EQ(kHbaConfRead, LoadHbaLibraries());
  ASSERT_EQ(1u, ListHbaAdapters());

  FcHbaAdapter adapter;
  adapter.SetIndex(0);
  ASSERT_EQ(kReadComplete, ReadAdapterAttributes(adapter));
  EXPECT_EQ(kScanFound, ReadVendorAttributes(adapter));
  EXPECT_EQ(0x00141657u, adapter.SubsystemId());
  EXPECT_EQ(7, adapter.PciBus());
  EXPECT_EQ(2, adapter.PciFunction());
  EXPECT_EQ(1, adapter.PciDomain());
  EXPECT_EQ(kHbaLibraryLoaded, HbaLibraries().Rows[0].Status) << "loaded again after the scan";
  // The status is only a flag in the table; opening an adapter by name shows that calls reach the
  // reloaded library again.
  EXPECT_NE(0u, HBA_OpenAdapter("Brocade-0"));
}

}  // namespace
