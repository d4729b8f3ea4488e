// SPDX-License-Identifier: Apache-2.0
// The simulated management library, loaded from copies as the program loads
// it, and the scenario parser that drives it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fcaccess/hba_api.h"
#include "simserver/scenario.h"
#include "support/sim_server.h"
#include "support/temp_dir.h"

namespace {

// Loads copies of one built shared library and checks that the scenario decides which adapters,
// values and errors each copy reports, then tests the parser without any library. A copy takes its
// role from its file name, which is matched with the scenario's file lines; the directory may
// differ. The fixture writes the scenario and sets FCSIM_SCENARIO, and a test then opens a copy
// and either registers it for a table of HBA entry points or looks up the ZVRFC functions by name.
// The scenario must be in place before the copy is opened and registered.
const char kScenario[] = R"(# two libraries, one vendor library
[library first]
file = /usr/lib/libfcsim_first.so

[library second]
file = /usr/lib64/libfcsim_second.so
register = ok

[vendor-library]
file = /usr/lib/bfahbaapi.so

[adapter]
library = first
name = Sim-A
model = 1860
option-rom = 3.0.0.0
serial = "SN 1  \r"           # trailing blanks and CR kept for the trimming
node-wwn = 20:00:00:05:1e:00:00:01
pci = 0000:05:00.3
subsystem = 1657:0014
ports = 2
stats-unavailable = LIPCount

[adapter]
library = second
name = Sim-B
node-wwn = 20:00:00:05:1e:00:00:02
pci = 0002:81:00.1
subsystem = 10df:fe00

[adapter]
library = first
name = Sim-C
fail = open
)";

// Lets unique_ptr close the handle. It skips the deleter for a null pointer, so a failed dlopen
// does not reach dlclose. Functions taken from a library, including those in its entry point
// table, must not be called once its Library is gone.
struct DlClose {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, DlClose>;

// Yields null when the library does not export the name, so callers check the result before
// calling it. The compiler cannot tell whether Fn fits the named function; a wrong pairing shows
// only when the call is made.
template <class Fn>
Fn Symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

// Copies of the built library under the scenario's file names, with
// FCSIM_SCENARIO pointing at a scenario in the same temporary directory.
class SimLibraryTest : public ::testing::Test {
 protected:
  // Saves the caller's environment before the first ASSERT, because TearDown runs even after a
  // fatal failure here and needs the saved values.
  void SetUp() override {
    const char* old = getenv("FCSIM_SCENARIO");
    // Kept apart from the text, since a variable set to an empty string must be restored as set,
    // not removed.
    m_hadScenario = old != nullptr;
    if (old != nullptr) m_oldScenario = old;
    // Real copies are needed: dlopen recognises a file it has already loaded, so links to a single
    // file would give one shared instance instead of three with separate state.
    for (const char* name : {"libfcsim_first.so", "libfcsim_second.so", "bfahbaapi.so"}) {
      std::error_code ec;
      std::filesystem::copy_file(SimServer::LibraryPath(), m_dir.Join(name), ec);
      ASSERT_FALSE(ec) << "copy " << SimServer::LibraryPath() << ": " << ec.message();
    }
    UseScenario(kScenario);
  }

  // The environment belongs to the whole process, so a value left behind would reach later tests
  // in the same binary.
  void TearDown() override {
    if (m_hadScenario) {
      setenv("FCSIM_SCENARIO", m_oldScenario.c_str(), 1);
    } else {
      unsetenv("FCSIM_SCENARIO");
    }
  }

  // Overwrites the same file each time, so a test can replace the scenario set by SetUp. Call it
  // before opening the copy that is to follow the new text.
  void UseScenario(const std::string& text) {
    m_dir.WriteFile("scenario", text);
    setenv("FCSIM_SCENARIO", m_dir.Join("scenario").c_str(), 1);
  }

  // RTLD_LOCAL keeps the equal symbol names of the copies apart. A failure is recorded with
  // EXPECT, as ASSERT cannot be used in a function that returns a value; the caller gets a null
  // Library and has to test it.
  Library Open(const char* name) {
    void* handle = dlopen(m_dir.Join(name).c_str(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle) << dlerror();
    return Library(handle);
  }

  // Registers a library; returns the registration status.
  HBA_STATUS Register(void* library, HBA_ENTRYPOINTS& entries) {
    // An entry the library leaves unset then reads as null rather than as whatever was on the
    // stack.
    memset(&entries, 0, sizeof entries);
    auto reg = Symbol<HBARegisterLibraryFunc>(library, "HBA_RegisterLibrary");
    EXPECT_NE(nullptr, reg);
    return reg == nullptr ? HBA_STATUS_ERROR : reg(&entries);
  }

  TempDir m_dir;
  bool m_hadScenario = false;
  std::string m_oldScenario;
};

TEST_F(SimLibraryTest, HbaLibraryReportsItsOwnAdaptersAndTheirAttributes) {
  Library lib = Open("libfcsim_first.so");
  ASSERT_TRUE(lib);
  HBA_ENTRYPOINTS ep;
  ASSERT_EQ(HBA_STATUS_OK, Register(lib.get(), ep));
  ASSERT_NE(nullptr, ep.GetVersionHandler);
  EXPECT_NE(0u, ep.GetVersionHandler());
  EXPECT_EQ(HBA_STATUS_OK, ep.LoadLibraryHandler());
  // Sim-A and Sim-C name this library. Sim-B belongs to the second one and is not counted, so
  // Sim-C has index 1 here although it is third in the scenario.
  ASSERT_EQ(2u, ep.GetNumberOfAdaptersHandler());

  char name[256];
  ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterNameHandler(0, name));
  EXPECT_STREQ("Sim-A", name);
  ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterNameHandler(1, name));
  EXPECT_STREQ("Sim-C", name);
  // With two adapters the valid indices are 0 and 1.
  EXPECT_NE(HBA_STATUS_OK, ep.GetAdapterNameHandler(2, name));

  char simB[] = "Sim-B";  // another library's adapter
  EXPECT_EQ(0u, ep.OpenAdapterHandler(simB));
  // A writable array, because the entry point takes a plain char pointer and a string literal
  // would not convert to it.
  char simA[] = "Sim-A";
  HBA_HANDLE h = ep.OpenAdapterHandler(simA);
  ASSERT_NE(0u, h);
  EXPECT_EQ(0u, h >> 16) << "handles fit the low 16 bits";

  HBA_ADAPTERATTRIBUTES attributes;
  ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterAttributesHandler(h, &attributes));
  EXPECT_STREQ("1860", attributes.Model);
  EXPECT_STREQ("3.0.0.0", attributes.OptionROMVersion);
  EXPECT_STREQ("SN 1  \r", attributes.SerialNumber);
  EXPECT_EQ(2u, attributes.NumberOfPorts);
  // The bytes stand in the order in which the scenario writes them, 20:00:00:05:1e:00:00:01.
  const HBA_UINT8 wwn[8] = {0x20, 0, 0, 0x05, 0x1e, 0, 0, 0x01};
  EXPECT_EQ(0, memcmp(wwn, attributes.NodeWWN.wwn, 8));

  HBA_PORTATTRIBUTES port;
  ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterPortAttributesHandler(h, 1, &port));
  // A port's WWN is the node's with another first byte: port 1 has 0x11 in place of 0x20, and the
  // remaining seven bytes agree.
  EXPECT_EQ(0x11, port.PortWWN.wwn[0]);
  EXPECT_EQ(0, memcmp(wwn + 1, port.PortWWN.wwn + 1, 7));
  // ports = 2 allows the indices 0 and 1, so 2 is the first one refused.
  EXPECT_NE(HBA_STATUS_OK, ep.GetAdapterPortAttributesHandler(h, 2, &port));

  HBA_PORTSTATISTICS stats;
  ASSERT_EQ(HBA_STATUS_OK, ep.GetPortStatisticsHandler(h, 0, &stats));
  // A counter listed under stats-unavailable reads as -1, while the call still succeeds and the
  // other counters keep their values.
  EXPECT_EQ(-1, stats.LIPCount);
  EXPECT_EQ(1001, stats.TxFrames);

  // Route A: the library's own handle also serves its ZVRFC_GetAdapterAttributes2.
  auto attributes2 = Symbol<ZVRFC_GetAdapterAttributes2Func>(lib.get(), "ZVRFC_GetAdapterAttributes2");
  ASSERT_NE(nullptr, attributes2);
  ZVRFC_ADAPTERATTRIBUTES2 block;
  ASSERT_EQ(HBA_STATUS_OK, attributes2(h, &block));
  EXPECT_EQ(0, memcmp(wwn, block.Attributes.NodeWWN.wwn, 8));
  // The subsystem device is the high half and the subsystem vendor the low half: 1657:0014 becomes
  // 0x0014 << 16 | 0x1657 = 0x00141657.
  EXPECT_EQ(0x00141657u, block.SubsystemId);
  // Taken from pci = 0000:05:00.3: domain 0, bus 5, function 3.
  EXPECT_EQ(5, block.PciBus);
  EXPECT_EQ(3, block.PciFunction);
  EXPECT_EQ(0, block.PciDomain);
  // The handle is closed while the library is still loaded, before its free call.
  ep.CloseAdapterHandler(h);
  EXPECT_EQ(HBA_STATUS_OK, ep.FreeLibraryHandler());
}

// Follows the vendor route from load to free without registering. Unlike the HBA route, it ignores
// which library an adapter names.
TEST_F(SimLibraryTest, VendorLibraryReportsEveryAdapterWithPciData) {
  Library lib = Open("bfahbaapi.so");
  ASSERT_TRUE(lib);
  auto load = Symbol<ZVRFC_LoadLibraryFunc>(lib.get(), "ZVRFC_LoadLibrary");
  auto count = Symbol<ZVRFC_GetNumberOfAdaptersFunc>(lib.get(), "ZVRFC_GetNumberOfAdapters");
  auto getName = Symbol<ZVRFC_GetAdapterNameFunc>(lib.get(), "ZVRFC_GetAdapterName");
  auto open = Symbol<ZVRFC_OpenAdapterFunc>(lib.get(), "ZVRFC_OpenAdapter");
  auto read = Symbol<ZVRFC_GetAdapterAttributes2Func>(lib.get(), "ZVRFC_GetAdapterAttributes2");
  auto close = Symbol<ZVRFC_CloseAdapterFunc>(lib.get(), "ZVRFC_CloseAdapter");
  auto free = Symbol<ZVRFC_FreeLibraryFunc>(lib.get(), "ZVRFC_FreeLibrary");
  // Checks all seven pointers at once, since each is called below and a null one would crash the
  // test program.
  ASSERT_TRUE(load && count && getName && open && read && close && free);

  ASSERT_EQ(HBA_STATUS_OK, load());
  // All adapters of the scenario in file order, so index 1 is Sim-B here, whereas the first HBA
  // library has Sim-C at that index.
  ASSERT_EQ(3, count());
  char name[1024];
  ASSERT_EQ(HBA_STATUS_OK, getName(1, name));
  EXPECT_STREQ("Sim-B", name);
  HBA_HANDLE h = open(name);
  ASSERT_NE(0u, h);
  ZVRFC_ADAPTERATTRIBUTES2 block;
  ASSERT_EQ(HBA_STATUS_OK, read(h, &block));
  EXPECT_EQ(0x02, block.Attributes.NodeWWN.wwn[7]);
  // 10df:fe00 becomes 0xfe0010df, again with the device in the high half.
  EXPECT_EQ(0xfe0010dfu, block.SubsystemId);
  // The scenario writes PCI numbers in hexadecimal: 0002:81:00.1 is domain 2, bus 0x81, function
  // 1.
  EXPECT_EQ(0x81, block.PciBus);
  EXPECT_EQ(1, block.PciFunction);
  EXPECT_EQ(2, block.PciDomain);
  close(h);
  EXPECT_EQ(HBA_STATUS_OK, free());

  // As an HBA library this copy has no section of its own: no adapters.
  HBA_ENTRYPOINTS ep;
  ASSERT_EQ(HBA_STATUS_OK, Register(lib.get(), ep));
  EXPECT_EQ(0u, ep.GetNumberOfAdaptersHandler());
}

// Checks that each fail word breaks the one call it names. Words with the vendor- prefix act on
// the ZVRFC route and the others on the HBA route, so nearby calls that must still succeed are
// checked too.
TEST_F(SimLibraryTest, InjectedFailures) {
  UseScenario(R"(
[library bad]
file = /usr/lib/libfcsim_first.so
[library second]
file = /usr/lib/libfcsim_second.so
adapter-count = -1
[vendor-library]
file = /usr/lib/bfahbaapi.so
load = fail
[adapter]
library = bad
name = F-name
fail = name, vendor-name
[adapter]
library = bad
name = F-attr
fail = attributes, port1, stats0, vendor-open
[adapter]
library = bad
name = F-vattr
fail = vendor-attributes
)");
  Library first = Open("libfcsim_first.so");
  Library second = Open("libfcsim_second.so");
  Library vendor = Open("bfahbaapi.so");
  ASSERT_TRUE(first && second && vendor);
  HBA_ENTRYPOINTS ep, ep2;
  ASSERT_EQ(HBA_STATUS_OK, Register(first.get(), ep));
  ASSERT_EQ(HBA_STATUS_OK, Register(second.get(), ep2));
  // The entry point returns an unsigned 32-bit count, in which -1 appears as 0xffffffff. A caller
  // that loops up to it without a check would run through some four billion indices.
  EXPECT_EQ(0xffffffffu, ep2.GetNumberOfAdaptersHandler()) << "adapter-count = -1";

  char name[1024];
  EXPECT_NE(HBA_STATUS_OK, ep.GetAdapterNameHandler(0, name)) << "fail = name";
  char attr[] = "F-attr";
  HBA_HANDLE h = ep.OpenAdapterHandler(attr);
  // F-attr lists vendor-open, yet it opens here, because that word does not touch the HBA route.
  // The same name is refused by the vendor library further down.
  ASSERT_NE(0u, h);
  HBA_ADAPTERATTRIBUTES attributes;
  HBA_PORTATTRIBUTES port;
  HBA_PORTSTATISTICS stats;
  EXPECT_NE(HBA_STATUS_OK, ep.GetAdapterAttributesHandler(h, &attributes)) << "fail = attributes";
  EXPECT_EQ(HBA_STATUS_OK, ep.GetAdapterPortAttributesHandler(h, 0, &port)) << "port 0 not listed";
  EXPECT_NE(HBA_STATUS_OK, ep.GetAdapterPortAttributesHandler(h, 1, &port)) << "fail = port1";
  EXPECT_NE(HBA_STATUS_OK, ep.GetPortStatisticsHandler(h, 0, &stats)) << "fail = stats0";
  EXPECT_EQ(HBA_STATUS_OK, ep.GetPortStatisticsHandler(h, 1, &stats)) << "stats1 not listed";

  auto load = Symbol<ZVRFC_LoadLibraryFunc>(vendor.get(), "ZVRFC_LoadLibrary");
  auto getName = Symbol<ZVRFC_GetAdapterNameFunc>(vendor.get(), "ZVRFC_GetAdapterName");
  auto open = Symbol<ZVRFC_OpenAdapterFunc>(vendor.get(), "ZVRFC_OpenAdapter");
  auto read = Symbol<ZVRFC_GetAdapterAttributes2Func>(vendor.get(), "ZVRFC_GetAdapterAttributes2");
  // The calls after this one are made in spite of the failed load: the failure is only reported,
  // and the library goes on answering.
  EXPECT_NE(HBA_STATUS_OK, load()) << "load = fail";
  EXPECT_NE(HBA_STATUS_OK, getName(0, name)) << "fail = vendor-name";
  EXPECT_EQ(0u, open(attr)) << "fail = vendor-open";
  char vattr[] = "F-vattr";
  HBA_HANDLE vh = open(vattr);
  // This open succeeds after the failed load, which shows that the refusal of F-attr comes from
  // its own fail word.
  ASSERT_NE(0u, vh);
  ZVRFC_ADAPTERATTRIBUTES2 block;
  EXPECT_NE(HBA_STATUS_OK, read(vh, &block)) << "fail = vendor-attributes";
}

// Walks the values of the register key and shows at which step each takes effect: at registration,
// in the version number, or in the load call. A scenario that cannot be parsed is then refused at
// registration.
TEST_F(SimLibraryTest, RegistrationOutcomes) {
  struct Case {
    const char* registration;
    HBA_STATUS registered;
    HBA_UINT32 version;
    HBA_STATUS loaded;
  };
  // The last two zeros of the "fail" row are fillers, as the loop leaves before comparing them.
  // "version0" still loads well, and "loadfail" looks normal until LoadLibraryHandler is called.
  const Case cases[] = {
      {"ok", HBA_STATUS_OK, 2, HBA_STATUS_OK},
      {"fail", HBA_STATUS_ERROR, 0, 0},
      {"version0", HBA_STATUS_OK, 0, HBA_STATUS_OK},
      {"loadfail", HBA_STATUS_OK, 2, HBA_STATUS_ERROR},
  };
  for (const Case& c : cases) {
    UseScenario(std::string("[library x]\nfile = /usr/lib/libfcsim_first.so\nregister = ") + c.registration + "\n");
    Library lib = Open("libfcsim_first.so");
    ASSERT_TRUE(lib);
    HBA_ENTRYPOINTS ep;
    ASSERT_EQ(c.registered, Register(lib.get(), ep)) << c.registration;
    // After a refused registration the table may hold only the nulls set by Register, so no entry
    // is called.
    if (c.registered != HBA_STATUS_OK) continue;
    EXPECT_EQ(c.version, ep.GetVersionHandler()) << c.registration;
    EXPECT_EQ(c.loaded, ep.LoadLibraryHandler()) << c.registration;
  }
  UseScenario("[library x\n");
  Library broken = Open("libfcsim_first.so");
  HBA_ENTRYPOINTS ep;
  // Capturing has to start before Register, because the parse error is written to stderr during
  // that call.
  testing::internal::CaptureStderr();
  EXPECT_NE(HBA_STATUS_OK, Register(broken.get(), ep)) << "a broken scenario refuses registration";
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("line 1"));
}

// Each load reads the scenario again, and reloading many times keeps no
// state of the previous scenario.
TEST_F(SimLibraryTest, ReloadReadsTheCurrentScenario) {
  // The rounds have 1, 2, 3, 1, 2, 3 and so on adapters, each named after its round. Going from
  // three back to one in round 3 would reveal adapters left over from round 2, and the name would
  // reveal an old scenario even where the count happens to fit.
  for (int round = 0; round < 20; ++round) {
    std::string text = "[library x]\nfile = /usr/lib/libfcsim_first.so\n";
    for (int i = 0; i <= round % 3; ++i) text += "[adapter]\nname = R" + std::to_string(round) + "\n";
    UseScenario(text);
    // Declared inside the loop so that it is closed at the end of each round; the next round then
    // opens the library anew.
    Library lib = Open("libfcsim_first.so");
    ASSERT_TRUE(lib);
    HBA_ENTRYPOINTS ep;
    ASSERT_EQ(HBA_STATUS_OK, Register(lib.get(), ep));
    ASSERT_EQ(HBA_STATUS_OK, ep.LoadLibraryHandler());
    EXPECT_EQ(static_cast<HBA_UINT32>(round % 3 + 1), ep.GetNumberOfAdaptersHandler()) << "round " << round;
    char name[256];
    ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterNameHandler(0, name));
    EXPECT_EQ("R" + std::to_string(round), name);
    // Odd rounds close the library without this call, so neither way of ending may disturb the
    // following round.
    if (round % 2 == 0) ep.FreeLibraryHandler();  // also unloaded without its free call
  }
}

// What chaos scenarios make the library do: counts and port numbers beyond
// what it can serve, and names that fill the caller's buffer without a NUL.
TEST_F(SimLibraryTest, ChaosBehaviours) {
  // The adapter names no library, so it falls to the only one given. The reported port count and
  // the number of ports that can be read are set separately.
  UseScenario(R"(
[library first]
file = /usr/lib/libfcsim_first.so
[vendor-library]
file = /usr/lib/bfahbaapi.so
adapter-count = 2147483647
[adapter]
name = Chaos-1
ports = 4294967295
readable-ports = 2
name-buffer = full
)");
  Library lib = Open("libfcsim_first.so");
  Library vendor = Open("bfahbaapi.so");
  ASSERT_TRUE(lib && vendor);
  HBA_ENTRYPOINTS ep;
  ASSERT_EQ(HBA_STATUS_OK, Register(lib.get(), ep));

  // Eight spare bytes follow the 256 that the library may fill. They are zeroed first, so a write
  // past the end shows up as a non-zero byte.
  char name[256 + 8];
  memset(name, 0, sizeof name);
  ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterNameHandler(0, name));
  EXPECT_EQ(nullptr, memchr(name, '\0', 256)) << "no NUL in the 256 bytes";
  // The name is repeated until the buffer is full. "Chaos-1" has 7 characters, so two copies take
  // 14 and byte 15 is the "C" of the third.
  EXPECT_EQ(0, memcmp("Chaos-1Chaos-1C", name, 15));
  EXPECT_EQ('\0', name[256]) << "nothing written past the buffer";

  char open[] = "Chaos-1";
  const HBA_HANDLE h = ep.OpenAdapterHandler(open);
  ASSERT_NE(0u, h);
  HBA_ADAPTERATTRIBUTES attributes;
  ASSERT_EQ(HBA_STATUS_OK, ep.GetAdapterAttributesHandler(h, &attributes));
  // The count is passed on as written, though only ports 0 and 1 can be read. A caller must
  // therefore rely on the status of each call and not on this number.
  EXPECT_EQ(0xFFFFFFFFu, attributes.NumberOfPorts);
  HBA_PORTATTRIBUTES port;
  HBA_PORTSTATISTICS stats;
  EXPECT_EQ(HBA_STATUS_OK, ep.GetAdapterPortAttributesHandler(h, 1, &port));
  EXPECT_EQ(HBA_STATUS_OK, ep.GetPortStatisticsHandler(h, 1, &stats));
  EXPECT_EQ(HBA_STATUS_ERROR_ILLEGAL_INDEX, ep.GetAdapterPortAttributesHandler(h, 2, &port));
  EXPECT_EQ(HBA_STATUS_ERROR_ILLEGAL_INDEX, ep.GetPortStatisticsHandler(h, 2, &stats));
  // The last index that the reported count of 0xFFFFFFFF would allow; it is refused just as index
  // 2 is.
  EXPECT_EQ(HBA_STATUS_ERROR_ILLEGAL_INDEX, ep.GetAdapterPortAttributesHandler(h, 0xFFFFFFFEu, &port));

  auto count = Symbol<ZVRFC_GetNumberOfAdaptersFunc>(vendor.get(), "ZVRFC_GetNumberOfAdapters");
  auto getName = Symbol<ZVRFC_GetAdapterNameFunc>(vendor.get(), "ZVRFC_GetAdapterName");
  ASSERT_TRUE(count && getName);
  EXPECT_EQ(2147483647, count());
  // The vendor call fills a larger buffer than the HBA one, 1024 bytes instead of 256, with the
  // same spare bytes behind it.
  char vendorName[1024 + 8];
  memset(vendorName, 0, sizeof vendorName);
  ASSERT_EQ(HBA_STATUS_OK, getName(0, vendorName));
  EXPECT_EQ(nullptr, memchr(vendorName, '\0', 1024)) << "no NUL in the 1024 bytes";
  EXPECT_EQ('\0', vendorName[1024]);
  EXPECT_NE(HBA_STATUS_OK, getName(1, vendorName)) << "only one adapter behind the count";
}

// Feeds the parser one mistake per case and looks for a part of the message, so the wording around
// that part may change freely.
TEST(ScenarioParserTest, RejectsMistakesWithTheirLine) {
  struct Case {
    const char* label;
    const char* text;
    const char* error;  // expected part of the message
  };
  const Case cases[] = {
      {"unknown key", "[library a]\nfile = /usr/lib/a.so\nfiel = x\n", "line 3: unknown key \"fiel\""},
      {"unknown section", "[adaptor]\n", "line 1: unknown section"},
      {"key twice", "engine-exit = 1\nengine-exit = 2\n", "line 2: \"engine-exit\" given twice"},
      {"bad register", "[library a]\nregister = maybe\n", "line 2: register"},
      {"bad wwn", "[library a]\nfile=/usr/lib/a.so\n[adapter]\nnode-wwn = 20:00\n", "line 4: node-wwn"},
      {"bad pci", "[library a]\nfile=/usr/lib/a.so\n[adapter]\npci = 0000:05:20.0\n", "line 4: pci"},
      {"bad fail word", "[library a]\nfile=/usr/lib/a.so\n[adapter]\nfail = open, explode\n", "\"explode\""},
      {"unterminated quote", "release = \"abc\n", "line 1: unterminated"},
      {"unknown library", "[library a]\nfile=/usr/lib/a.so\n[adapter]\nlibrary = b\n", "adapter 1: no [library b]"},
      {"library without file", "[library a]\n", "library \"a\" has no file"},
      {"same file name", "[library a]\nfile=/usr/lib/x.so\n[library b]\nfile=/usr/lib64/x.so\n", "share the file name"},
      {"relative file", "[vendor-library]\nfile = bfahbaapi.so\n", "line 2: file is an absolute path"},
      {"engine exit range", "engine-exit = 256\n", "line 1: engine-exit"},
      {"unknown package", "package = hitachi\n", "line 1: package is brocade, qlogic or emulex"},
      {"signal that stops", "engine-signal = 19\n", "line 1: engine-signal"},
      {"signal zero", "engine-signal = 0\n", "line 1: engine-signal"},
      {"signal to whom", "engine-signal-to = parent\n", "line 1: engine-signal-to is engine or shell"},
      {"kit outside the glob", "package = emulex\nkit = flashkit\n", "line 2: kit is none or"},
      {"kit with a slash", "package = emulex\nkit = elxflashStandalone/../x\n", "line 2: kit is none or"},
      {"kit with a blank", "package = emulex\nkit = \"elxflashStandalone x\"\n", "line 2: kit is none or"},
      {"query line for brocade", "engine-exit = 1\nquery-line = HBA=x\n", "line 2: kit and query-line belong"},
      {"kit for qlogic", "kit = none\npackage = qlogic\n", "line 1: kit and query-line belong"},
      {"query line in a section", "package = emulex\n[adapter]\nquery-line = x\n", "line 3: unknown key"},
      {"missing what is not exported", "[library a]\nfile=/usr/lib/a.so\nmissing = HBA_GetVersion\n",
       "line 3: missing takes entry points"},
      {"vendor count not a number", "[vendor-library]\nfile=/usr/lib/b.so\nadapter-count = many\n",
       "line 3: adapter-count is auto or a 32-bit number"},
      {"readable ports negative", "[library a]\nfile=/usr/lib/a.so\n[adapter]\nreadable-ports = -1\n",
       "line 4: readable-ports"},
      {"name buffer", "[library a]\nfile=/usr/lib/a.so\n[adapter]\nname-buffer = half\n", "line 4: name-buffer"},
      {"firmware at reset", "firmware-at-reset = later\n", "line 1: firmware-at-reset is yes or no"},
  };
  for (const Case& c : cases) {
    // A new Scenario for each case, so nothing read before one mistake can affect the next.
    fcsim::Scenario scenario;
    std::string error;
    EXPECT_FALSE(fcsim::ParseScenario(c.text, scenario, error)) << c.label;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.label << ": got \"" << error << "\"";
  }
}

// Puts many accepted forms into one text: a CR before the newline, a trailing comment, quoted
// escapes, blanks around a section name, and explicit zeros that defaults must not replace.
TEST(ScenarioParserTest, ReadsValuesCommentsQuotesAndDefaults) {
  fcsim::Scenario s;
  std::string error;
  ASSERT_TRUE(fcsim::ParseScenario("release-file = suse   # trailing comment\r\n"
                                   "release = \"SUSE Linux Enterprise Server 11 # x\\t\\x80\"\n"
                                   "[library  two words ]\n"
                                   "file = /usr/lib/a.so\n"
                                   "adapter-count = 4294967295\n"
                                   "[adapter]\n"
                                   "ports = 0\n"
                                   "bridge = 0000:00:03.0/0000:01:00.0\n"
                                   "[adapter]\n"
                                   "node-wwn = 00:00:00:00:00:00:00:00\n",
                                   s, error))
      << error;
  EXPECT_EQ(fcsim::ReleaseFile::kSuse, s.releaseFile);
  // Inside quotes the "#" is text and not the start of a comment, and the escapes for tab and byte
  // 0x80 are decoded.
  EXPECT_EQ("SUSE Linux Enterprise Server 11 # x\t\x80", s.release);
  ASSERT_EQ(1u, s.libraries.size());
  // The blanks next to the brackets are trimmed and the one inside the name stays.
  EXPECT_EQ("two words", s.libraries[0].name);
  // Giving adapter-count a number turns off counting the adapters.
  EXPECT_FALSE(s.libraries[0].autoCount);
  ASSERT_EQ(2u, s.adapters.size());
  EXPECT_EQ(0, s.adapters[0].library) << "the only library is the default";
  EXPECT_EQ(0u, s.adapters[0].ports) << "an explicit 0 is kept";
  // Default names count from 1, so the first adapter without a name ends in 1.
  EXPECT_EQ("fcsim-adapter-1", s.adapters[0].name);
  // Default addresses differ by bus: the first adapter gets bus 05 and the second, checked below,
  // bus 06.
  EXPECT_EQ("0000:05:00.0", fcsim::FormatPci(s.adapters[0].pci));
  // The slash separates the bridges on the path, and they are kept in the order written.
  ASSERT_EQ(2u, s.adapters[0].bridges.size());
  EXPECT_EQ("0000:00:03.0", fcsim::FormatPci(s.adapters[0].bridges[0]));
  EXPECT_EQ("0000:01:00.0", fcsim::FormatPci(s.adapters[0].bridges[1]));
  EXPECT_EQ("0000:06:00.0", fcsim::FormatPci(s.adapters[1].pci));
  const uint8_t zero[8] = {};
  EXPECT_EQ(0, memcmp(zero, s.adapters[1].nodeWwn, 8)) << "an explicit all-zero WWN is kept";
  EXPECT_EQ(fcsim::PackageKind::kBrocade, s.package);
  EXPECT_EQ(0, s.engineSignal);
  EXPECT_FALSE(s.firmwareAtReset) << "a flash takes effect at once";
}

TEST(ScenarioParserTest, PackageKindsAndTheirAdapters) {
  struct Case {
    const char* label;
    const char* package;  // the top-level line, or ""
    fcsim::PackageKind kind;
    const char* secondName;  // of the second adapter, defaulted
    const char* model;
    uint16_t ids[4];  // vendor, device, subsystem vendor, subsystem device
  };
  const Case cases[] = {
      {"default", "", fcsim::PackageKind::kBrocade, "fcsim-adapter-2", "FC-SIM", {0x1657, 0x0013, 0x1657, 0x0014}},
      {"qlogic", "package = qlogic\n", fcsim::PackageKind::kQLogic, "qlogic-qla2xxx-1", "QLE2562",
       {0x1077, 0x2532, 0x1077, 0x015d}},
      {"emulex", "package = emulex\n", fcsim::PackageKind::kEmulex, "Emulex-LPe12002-1", "LPe12002",
       {0x10df, 0xf100, 0x10df, 0xf100}},
  };
  // Each scenario has two adapters: the first sets only its name, to show that a given key beats
  // the default, and the second sets nothing. Its default name ends in 2 for Brocade, which counts
  // from 1, and in 1 for the other two, which count from 0.
  for (const Case& c : cases) {
    fcsim::Scenario s;
    std::string error;
    ASSERT_TRUE(fcsim::ParseScenario(std::string(c.package) +
                                         "[library a]\nfile = /usr/lib/a.so\n[adapter]\nname = own\n[adapter]\n",
                                     s, error))
        << c.label << ": " << error;
    EXPECT_EQ(c.kind, s.package) << c.label;
    ASSERT_EQ(2u, s.adapters.size()) << c.label;
    EXPECT_EQ("own", s.adapters[0].name) << c.label << ": a given key wins";
    const fcsim::Adapter& a = s.adapters[1];
    EXPECT_EQ(c.secondName, a.name) << c.label;
    EXPECT_EQ(c.model, a.model) << c.label;
    // Gathered in the order of the table's ids, so that one memcmp compares all four.
    const uint16_t ids[4] = {a.vendorId, a.deviceId, a.subsystemVendorId, a.subsystemDeviceId};
    EXPECT_EQ(0, memcmp(c.ids, ids, sizeof ids)) << c.label;
    // The kit has the same default for all three kinds, though setting it is accepted only for
    // Emulex.
    EXPECT_EQ(fcsim::kDefaultKit, s.kit) << c.label;
  }

  fcsim::Scenario s;
  std::string error;
  // The first query-line stands before the package line that permits it, so the check has to wait
  // for the end of the text.
  ASSERT_TRUE(fcsim::ParseScenario("query-line = first, with = signs\n"
                                   "package = emulex\n"
                                   "engine-signal = 15\n"
                                   "engine-signal-to = shell\n"
                                   "query-line = \"\"\n"
                                   "query-line = \"  blanks kept\\r\"\n"
                                   "kit = none\n",
                                   s, error))
      << error;
  // Only the first "=" of a line ends the key; later ones belong to the value. An empty quoted
  // value still counts as a line, and quotes protect leading blanks and the CR.
  EXPECT_EQ((std::vector<std::string>{"first, with = signs", "", "  blanks kept\r"}), s.queryLines)
      << "query-line repeats, in order, values as written";
  EXPECT_EQ("", s.kit) << "kit = none";
  EXPECT_EQ(15, s.engineSignal);
  EXPECT_TRUE(s.signalToShell);
}

}  // namespace
