// SPDX-License-Identifier: Apache-2.0
#include "vendors/emulex/emulex_component.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/run_outcome.h"
#include "support/vendor_fixture.h"

namespace {

const char kUnzip[] = "unzip -o elxflashStandaloneTest.zip >/dev/null";
const char kModes[] = "chmod -R go-w ./elxflashStandaloneTest";
const char kChmod[] = "chmod 755 ./elxflashStandaloneTest/lx/elxflash.sh";
const char kCopyBoot[] = "cp ./boot/* ./elxflashStandaloneTest/boot/";
const char kCopyFirmware[] = "cp ./firmware/* ./elxflashStandaloneTest/firmware/";
const char kQuery[] = "./elxflashStandaloneTest/lx/elxflash.sh /q";

// The component runs in the fixture's package directory, which holds the kit
// as unzip leaves it (unzip itself is answered); here it also holds the kit
// archive and the package's images. The chmod and the copies really run there.
class EmulexComponentTest : public VendorComponentTest<EmulexComp::CComponent> {
 protected:
  EmulexComponentTest() {
    m_root.WriteFile("package/elxflashStandaloneTest.zip", "");
    m_root.WriteFile("package/elxflashStandaloneTest/boot/.keep", "");
    m_root.WriteFile("package/elxflashStandaloneTest/firmware/.keep", "");
    m_root.WriteFile("package/boot/boot.prg", "BOOT\n");
    m_root.WriteFile("package/firmware/fw.grp", "FIRMWARE\n");
    m_env.AnswerRun(kUnzip, 0);
  }
  std::vector<std::string> CommandsSince(std::size_t before) const {
    return std::vector<std::string>(m_env.Commands().begin() + static_cast<std::ptrdiff_t>(before),
                                    m_env.Commands().end());
  }
};

TEST_F(EmulexComponentTest, NormalizeVersionCutsAtTheFirstBlank) {
  const struct {
    std::wstring text;
    std::wstring want;
  } cases[] = {
      {L"2.01a12 (beta) x", L"2.01a12"},
      {L"2.01a12", L"2.01a12"},
      {L" 2.01a12", L""},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, m_component.NormalizeVersion(c.text)) << "text: " << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(EmulexComponentTest, DiscoverBuildsDevicesFromTheQueryLines) {
  m_component.AddReference(L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a11", L"5.03a1", L"300");
  m_component.AddReference(L"19A2.0710.10DF.E722", L"OCe11102", L"4.1.450.7", L"4.1.450.7", L"400");
  m_component.AddReference(L"00DF.001F.10DF.0002", L"LP1", L"201a12", L"5.3.1", L"100");
  m_component.AddReference(L"10DF.F0A5.10DF.F0A5", L"LPe1150", L"2.82a4", L"1.70a3", L"200");
  m_env.AnswerCapture(kQuery,
                      "Emulex standalone flash query\n"
                      "HBA=LPe12002-M8, x,PCI ID=F100,VID=10DF,SSID=F100,SVID=10DF,Firmware=ab2.01a12,"
                      "Boot Code=xy5.03a1,Driver=8.3\n"
                      "\n"
                      "HBA=LPe11000,PCI ID=FE00,VID=10DF,SSID=FE00,SVID=10DF,Firmware=ab2.72a2,Boot Code=xy1.71\n"
                      "HBA=OCe11102-FM,PCI ID=710,VID=19A2,SSID=E722,SVID=10DF,Firmware=4.1.450.7,Boot Code=4.1.450.7\n"
                      "HBA=LP1,PCI ID=1F,VID=DF,SSID=2,SVID=10DF,Firmware=ab2.01a12,Boot Code=xy5.2.1\n"
                      "HBA=LPe1150,PCI ID=F0A5,VID=10DF,SSID=F0A5,SVID=10DF,Firmware=7,Boot Code=x");  // no final LF
  const std::size_t before = m_env.Commands().size();

  ASSERT_TRUE(m_component.Discover());

  EXPECT_EQ((std::vector<std::string>{kUnzip, kModes, kChmod, kCopyBoot, kCopyFirmware, kQuery}), CommandsSince(before));
  EXPECT_EQ("Preparing the Emulex Kit...done\n", TakeLog());
  EXPECT_EQ("BOOT\n", m_root.ReadFile("package/elxflashStandaloneTest/boot/boot.prg"));
  EXPECT_EQ("FIRMWARE\n", m_root.ReadFile("package/elxflashStandaloneTest/firmware/fw.grp"));

  const struct {
    std::wstring deviceId, productId, duration;
    std::wstring firmwareVersion, firmwareActive, firmwareAction;
    std::wstring bootVersion, bootActive, bootAction;
  } want[] = {
      // Two-character tags dropped; the catalogue's dotted firmware keeps the dots.
      {L"10DF.F100.10DF.F100", L"LPe12002", L"300", L"2.01a11", L"2.01a12", L"downgrade", L"5.03a1", L"5.03a1",
       L"rewrite"},
      // "OCe": firmware whole, no boot version; the boot item takes the firmware's action.
      {L"19A2.0710.10DF.E722", L"OCe11102", L"400", L"4.1.450.7", L"4.1.450.7", L"rewrite", L"4.1.450.7", L"",
       L"rewrite"},
      // Identities padded; an undotted catalogue firmware removes the dots.
      {L"00DF.001F.10DF.0002", L"LP1", L"100", L"201a12", L"201a12", L"rewrite", L"5.3.1", L"5.2.1", L"upgrade"},
      // One-character values lose everything.
      {L"10DF.F0A5.10DF.F0A5", L"LPe1150", L"200", L"2.82a4", L"", L"upgrade", L"1.70a3", L"", L"upgrade"},
  };
  const DiscoveryData& data = m_component.Discovery();
  EXPECT_EQ(L"", data.type);
  EXPECT_EQ(L"", data.alt_name);
  EXPECT_EQ(L"", data.version);
  EXPECT_EQ(L"", data.takes_effect);
  ASSERT_EQ(std::size(want), data.devices.size());
  for (std::size_t i = 0; i < data.devices.size(); ++i) {
    const DiscoveredDevice& device = data.devices[i];
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(want[i].deviceId, device.device_id);
    EXPECT_EQ(want[i].productId, device.product_id);
    EXPECT_EQ(L"", device.busnumber);
    EXPECT_EQ(L"", device.funcnumber);
    ASSERT_EQ(2u, device.fw_items.size());
    const FwItem& firmware = device.fw_items[0];
    EXPECT_EQ(L"Firmware", firmware.type);
    EXPECT_EQ(want[i].firmwareVersion, firmware.version);
    EXPECT_EQ(want[i].firmwareActive, firmware.active_version);
    EXPECT_EQ(want[i].firmwareAction, firmware.action);
    EXPECT_EQ(want[i].duration, firmware.duration);
    EXPECT_EQ(L"no", firmware.shared);
    const FwItem& boot = device.fw_items[1];
    EXPECT_EQ(L"Boot BIOS ROM", boot.type);
    EXPECT_EQ(want[i].bootVersion, boot.version);
    EXPECT_EQ(want[i].bootActive, boot.active_version);
    EXPECT_EQ(want[i].bootAction, boot.action);
    EXPECT_EQ(want[i].duration, boot.duration);
    EXPECT_EQ(L"", boot.shared);
    for (const FwItem* item : {&firmware, &boot}) {
      EXPECT_EQ(L"", item->firmware_id);
      EXPECT_EQ(L"", item->message);
    }
  }
}

// An OCe adapter's boot code comes with its firmware image: its boot item has
// no active version of its own and takes the firmware item's action, so a
// current OCe is left alone. Other adapters compare their boot code.
TEST(EmulexQueryOutputTest, AnOCeBootItemTakesTheFirmwareItemsAction) {
  const struct {
    const char* model;
    const char* firmware;
    const char* bootCode;
    std::wstring firmwareAction, bootAction;
  } cases[] = {
      {"OCe11102-FM", "4.1.450.7", "4.1.450.7", L"rewrite", L"rewrite"},
      {"OCe11102-FM", "4.1.402.20", "4.1.450.7", L"upgrade", L"upgrade"},
      {"OCe11102-FM", "4.2.1.0", "1.0.0.0", L"downgrade", L"downgrade"},
      {"OCe11102-FM", "4.1.450.7", "9.9.9.9", L"rewrite", L"rewrite"},  // the boot code on the line is not read
      {"Emulex OCe14102", "4.1.450.7", "0", L"rewrite", L"rewrite"},     // "OCe" anywhere in the model
      // Not "OCe" (the test is case-sensitive): versions behind a tag, the boot code compared on its own.
      {"oce11102-FM", "xx4.1.450.7", "xx4.1.402.20", L"rewrite", L"upgrade"},
      {"LPe12002-M8", "xx4.1.450.7", "xx4.1.450.7", L"rewrite", L"rewrite"},
  };
  ReferenceData reference;
  ReferenceDevice entry;
  entry.device_id = L"19A2.0710.10DF.E722";
  entry.firmware = L"4.1.450.7";
  entry.bios = L"4.1.450.7";
  reference.devices.push_back(entry);
  const auto find = [](const std::wstring& id) { return id == L"19A2.0710.10DF.E722" ? 0 : -1; };
  for (const auto& c : cases) {
    const std::string line = std::string("HBA=") + c.model + ",PCI ID=710,VID=19A2,SSID=E722,SVID=10DF,Firmware=" +
                             c.firmware + ",Boot Code=" + c.bootCode;
    SCOPED_TRACE(line);
    // The report, the record and --list all show the finding's device.
    const std::vector<AdapterFinding> findings = EmulexComp::FindingsFromQueryOutput(line, reference, find);
    ASSERT_EQ(1u, findings.size());
    ASSERT_EQ(2u, findings[0].device.fw_items.size());
    EXPECT_EQ(c.firmwareAction, findings[0].device.fw_items[0].action);
    EXPECT_EQ(c.bootAction, findings[0].device.fw_items[1].action);
  }
}

// A finding for every adapter line, supported or not, with what the line
// gives and nothing it does not (no name, PCI address or port state).
TEST_F(EmulexComponentTest, DiscoverFindsEveryAdapterLine) {
  m_component.AddReference(L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a11", L"5.03a1", L"300");
  m_component.AddReference(L"19A2.0710.10DF.E722", L"OCe11102", L"4.1.450.7", L"4.1.450.7", L"400");
  m_env.AnswerCapture(kQuery,
                      "Emulex standalone flash query\n"
                      "HBA=LPe12002-M8, Node WWN=20:00:00:00:c9:aa:bb:01, Port WWN=10:00:00:00:c9:aa:bb:01, "
                      "PCI ID=F100, VID=10DF, SSID=F100, SVID=10DF, Firmware=ab2.01a12, Boot Code=xy5.03a1\n"
                      "HBA=LP9002, PCI ID=F900, VID=10DF, SSID=F900, SVID=10DF, Firmware=GS3.92a2, Boot Code=HB1.71a0\n"
                      "HBA=OCe11102-FM,PCI ID=710,VID=19A2,SSID=E722,SVID=10DF,Firmware=4.1.450.7,"
                      "Boot Code=4.1.450.7\n");

  ASSERT_TRUE(m_component.Discover());

  const std::vector<AdapterFinding>& adapters = m_component.Findings();
  ASSERT_EQ(3u, adapters.size());
  for (const AdapterFinding& adapter : adapters) {
    EXPECT_FALSE(adapter.name);
    EXPECT_FALSE(adapter.pciAddress);
    EXPECT_EQ(adapter.catalogueEntry.has_value(), !adapter.unsupportedReason.has_value()) << adapter.deviceId;
    ASSERT_EQ(2u, adapter.device.fw_items.size());
    EXPECT_EQ(L"Firmware", adapter.device.fw_items[0].type);
    EXPECT_EQ(L"Boot BIOS ROM", adapter.device.fw_items[1].type);
  }

  const AdapterFinding& due = adapters[0];
  EXPECT_EQ("LPe12002-M8", due.model.value_or("(none)"));
  EXPECT_EQ("20:00:00:00:c9:aa:bb:01", due.nodeWwn.value_or("(none)"));
  ASSERT_EQ(1u, due.ports.size());
  EXPECT_EQ("10:00:00:00:c9:aa:bb:01", due.ports[0].wwn.value_or("(none)"));
  EXPECT_FALSE(due.ports[0].state);
  EXPECT_FALSE(due.ports[0].speed);
  EXPECT_EQ("10DF.F100.10DF.F100", due.deviceId);
  ASSERT_TRUE(due.catalogueEntry);
  EXPECT_EQ(L"LPe12002", due.catalogueEntry->model);
  // The report's device is the finding's own.
  ASSERT_EQ(2u, m_component.Discovery().devices.size());
  EXPECT_EQ(L"2.01a12", m_component.Discovery().devices[0].fw_items[0].active_version);
  EXPECT_EQ(L"2.01a12", due.device.fw_items[0].active_version);
  EXPECT_EQ(L"downgrade", due.device.fw_items[0].action);
  EXPECT_EQ(L"rewrite", due.device.fw_items[1].action);

  const AdapterFinding& unlisted = adapters[1];
  EXPECT_EQ("LP9002", unlisted.model.value_or("(none)"));
  EXPECT_FALSE(unlisted.nodeWwn);
  EXPECT_TRUE(unlisted.ports.empty());
  EXPECT_EQ("not in the package's catalogue", unlisted.unsupportedReason.value_or("(none)"));
  for (const FwItem& item : unlisted.device.fw_items) {
    EXPECT_EQ(L"", item.version);
    EXPECT_EQ(L"", item.action);
  }
  EXPECT_EQ(L"3.92a2", unlisted.device.fw_items[0].active_version);
  EXPECT_EQ(L"1.71a0", unlisted.device.fw_items[1].active_version);

  // The model field ends at its comma; the boot code of an "OCe" is not compared.
  EXPECT_EQ("OCe11102-FM", adapters[2].model.value_or("(none)"));
  EXPECT_EQ(L"", adapters[2].device.fw_items[1].active_version);
}

TEST_F(EmulexComponentTest, DiscoverWithAQueryThatCannotStartFindsNothingButSucceeds) {
  m_component.AddReference(L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a11", L"5.03a1", L"300");
  m_env.AnswerCapture(kQuery, "", /*starts=*/false);

  EXPECT_TRUE(m_component.Discover());
  EXPECT_TRUE(m_component.Discovery().devices.empty());
}

// Names with characters the shell would read reach it quoted.
TEST_F(EmulexComponentTest, KitNamesReachTheShellQuoted) {
  ASSERT_EQ(0, rename(m_root.Join("package/elxflashStandaloneTest.zip").c_str(),
                      m_root.Join("package/elxflashStandalone $(x).zip").c_str()));
  ASSERT_EQ(0, rename(m_root.Join("package/elxflashStandaloneTest").c_str(),
                      m_root.Join("package/elxflashStandalone 'a'").c_str()));
  m_env.AnswerRun("unzip -o 'elxflashStandalone $(x).zip' >/dev/null", 0);
  m_env.AnswerCapture("'./elxflashStandalone '\\''a'\\''/lx/elxflash.sh' /q", "");
  const std::size_t before = m_env.Commands().size();

  EXPECT_TRUE(m_component.Discover());

  EXPECT_EQ((std::vector<std::string>{"unzip -o 'elxflashStandalone $(x).zip' >/dev/null",
                                      "chmod -R go-w './elxflashStandalone '\\''a'\\'''",
                                      "chmod 755 './elxflashStandalone '\\''a'\\''/lx/elxflash.sh'",
                                      "cp ./boot/* './elxflashStandalone '\\''a'\\''/boot/'",
                                      "cp ./firmware/* './elxflashStandalone '\\''a'\\''/firmware/'",
                                      "'./elxflashStandalone '\\''a'\\''/lx/elxflash.sh' /q"}),
            CommandsSince(before));
  EXPECT_EQ("BOOT\n", m_root.ReadFile("package/elxflashStandalone 'a'/boot/boot.prg"));
}

// An image directory with nothing in it is not a broken kit: nothing is
// copied from it (the shell's pattern would name itself and fail the copy),
// the rest is prepared as ever and the query runs.
TEST_F(EmulexComponentTest, EmptyImageDirectoriesAreCopiedAsNothing) {
  const struct {
    const char* name;
    std::vector<const char*> emptied;  // images removed from the package
    const char* hidden;                // a file the shell's pattern does not name, or null
    std::vector<std::string> copies;
  } cases[] = {
      {"empty boot", {"boot/boot.prg"}, nullptr, {kCopyFirmware}},
      {"empty firmware", {"firmware/fw.grp"}, nullptr, {kCopyBoot}},
      {"both empty", {"boot/boot.prg", "firmware/fw.grp"}, nullptr, {}},
      {"a hidden file only", {"boot/boot.prg"}, "boot/.hidden", {kCopyFirmware}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_root.WriteFile("package/boot/boot.prg", "BOOT\n");
    m_root.WriteFile("package/firmware/fw.grp", "FIRMWARE\n");
    for (const char* image : c.emptied) ASSERT_EQ(0, unlink(m_root.Join(std::string("package/") + image).c_str()));
    if (c.hidden != nullptr) m_root.WriteFile(std::string("package/") + c.hidden, "");
    m_env.AnswerCapture(kQuery, "");
    const std::size_t before = m_env.Commands().size();

    EXPECT_TRUE(m_component.Discover());

    std::vector<std::string> want = {kUnzip, kModes, kChmod};
    want.insert(want.end(), c.copies.begin(), c.copies.end());
    want.push_back(kQuery);
    EXPECT_EQ(want, CommandsSince(before));
    EXPECT_EQ("Preparing the Emulex Kit...done\n", TakeLog());
    if (c.hidden != nullptr) unlink(m_root.Join(std::string("package/") + c.hidden).c_str());
  }
}

// Every way the kit can be unusable fails the preparation and the discovery;
// the query never runs and nothing in the package is deleted.
enum class Spoil {
  kNoArchive,
  kTwoArchives,
  kUnzipFails,
  kUnzipKilled,
  kNoKitDirectory,
  kOlderKitBeside,
  kLinkToADirectoryBeside,
  kKitIsALink,
  kNoScript,
  kNoBootDirectory,
  kImageThatCannotBeCopied,
  kNoFirmwareDirectoryInTheKit,
};

struct KitFault {
  const char* name;
  Spoil spoil;
};

class EmulexKitFaultTest : public EmulexComponentTest, public ::testing::WithParamInterface<KitFault> {
 protected:
  void SpoilThePackage(Spoil spoil) {
    const auto at = [this](const char* relative) { return m_root.Join(std::string("package/") + relative); };
    switch (spoil) {
      case Spoil::kNoArchive:
        ASSERT_EQ(0, unlink(at("elxflashStandaloneTest.zip").c_str()));
        break;
      case Spoil::kTwoArchives:
        m_root.WriteFile("package/elxflashStandalone-old.zip", "");
        break;
      case Spoil::kUnzipFails:
        m_env.AnswerRun(kUnzip, 9 << 8);
        break;
      case Spoil::kUnzipKilled:
        m_env.AnswerRun(kUnzip, SIGKILL);
        break;
      case Spoil::kNoKitDirectory:
        ASSERT_EQ(0, rename(at("elxflashStandaloneTest").c_str(), at("kit").c_str()));
        break;
      case Spoil::kOlderKitBeside:
        m_root.WriteFile("package/elxflashStandalone-old/lx/elxflash.sh", "#!/bin/sh\n");
        break;
      case Spoil::kLinkToADirectoryBeside:
        ASSERT_EQ(0, symlink("boot", at("elxflashStandalone-link").c_str()));
        break;
      case Spoil::kKitIsALink:
        ASSERT_EQ(0, rename(at("elxflashStandaloneTest").c_str(), at("kit").c_str()));
        ASSERT_EQ(0, symlink("kit", at("elxflashStandaloneTest").c_str()));
        break;
      case Spoil::kNoScript:
        ASSERT_EQ(0, unlink(at("elxflashStandaloneTest/lx/elxflash.sh").c_str()));
        break;
      case Spoil::kNoBootDirectory:
        ASSERT_EQ(0, unlink(at("boot/boot.prg").c_str()));
        ASSERT_EQ(0, rmdir(at("boot").c_str()));
        break;
      case Spoil::kImageThatCannotBeCopied:  // cp copies no directory without -r
        m_root.WriteFile("package/firmware/extra/fw2.grp", "MORE\n");
        break;
      case Spoil::kNoFirmwareDirectoryInTheKit:
        ASSERT_EQ(0, unlink(at("elxflashStandaloneTest/firmware/.keep").c_str()));
        ASSERT_EQ(0, rmdir(at("elxflashStandaloneTest/firmware").c_str()));
        break;
    }
  }
  // Every path below the package directory.
  std::set<std::string> Listing() const {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.Join("package"))) {
      paths.insert(entry.path().string());
    }
    return paths;
  }
};

TEST_P(EmulexKitFaultTest, FailsThePreparationAndTheDiscovery) {
  m_component.AddReference(L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a11", L"5.03a1", L"300");
  SpoilThePackage(GetParam().spoil);
  if (HasFatalFailure()) return;
  const std::set<std::string> before = Listing();

  EXPECT_NE(0, m_component.PrepareKit());
  EXPECT_FALSE(m_component.Discover());

  EXPECT_EQ("Preparing the Emulex Kit...FAILED!\nPreparing the Emulex Kit...FAILED!\n", TakeLog());
  for (const std::string& command : m_env.Commands()) {
    EXPECT_EQ(std::string::npos, command.find(" /q")) << "the query ran: " << command;
  }
  EXPECT_TRUE(m_component.Discovery().devices.empty());
  EXPECT_EQ(RunOutcome::kKitFailed, m_component.Outcome());
  const std::set<std::string> after = Listing();
  for (const std::string& path : before) EXPECT_EQ(1u, after.count(path)) << "deleted: " << path;
}

const KitFault kKitFaults[] = {
    {"NoArchive", Spoil::kNoArchive},
    {"TwoArchives", Spoil::kTwoArchives},
    {"UnzipFails", Spoil::kUnzipFails},
    {"UnzipKilled", Spoil::kUnzipKilled},
    {"NoKitDirectory", Spoil::kNoKitDirectory},
    {"OlderKitBeside", Spoil::kOlderKitBeside},
    {"LinkToADirectoryBeside", Spoil::kLinkToADirectoryBeside},
    {"KitIsALink", Spoil::kKitIsALink},
    {"NoScript", Spoil::kNoScript},
    {"NoBootDirectory", Spoil::kNoBootDirectory},
    {"ImageThatCannotBeCopied", Spoil::kImageThatCannotBeCopied},
    {"NoFirmwareDirectoryInTheKit", Spoil::kNoFirmwareDirectoryInTheKit},
};

INSTANTIATE_TEST_SUITE_P(Kits, EmulexKitFaultTest, ::testing::ValuesIn(kKitFaults),
                         [](const ::testing::TestParamInfo<KitFault>& info) { return info.param.name; });

TEST_F(EmulexComponentTest, FlashUpdatesOrForcesWithTheScript) {
  const struct {
    bool force;
    std::string command;
  } cases[] = {
      {false, "./elxflashStandalone*/lx/elxflash.sh  /update "},
      {true, "./elxflashStandalone*/lx/elxflash.sh  /f "},
  };
  for (const auto& c : cases) {
    m_component.SetOptions(false, c.force);
    const std::string command = c.command + Redirection();
    m_env.AnswerRun(command, 0);
    const std::size_t before = m_env.Commands().size();

    EXPECT_EQ(1, m_component.Flash()) << c.command;

    EXPECT_EQ(std::vector<std::string>{command}, CommandsSince(before)) << c.command;
    EXPECT_EQ("Executing flash engine: " + command + "\nFlash Engine exit code: 0\n", TakeLog()) << c.command;
  }
}

TEST_F(EmulexComponentTest, FlashMapsTheScriptsExitCode) {
  const struct {
    const char* label;
    int status;
    int wantExitCode;
    int wantResult;
  } cases[] = {
      {"exit 0", 0, 0, 1},
      {"exit 1", 1 << 8, 1, 3},
      {"exit 2", 2 << 8, 2, 7},
      {"exit 4", 4 << 8, 4, 7},
      {"exit 6", 6 << 8, 6, 7},
      {"exit 7", 7 << 8, 7, 7},
      {"exit 8", 8 << 8, 8, 8},
      {"exit 10", 10 << 8, 10, 10},
      {"exit 11", 11 << 8, 11, 7},
      {"exit 15", 15 << 8, 15, 7},
      {"exit 16", 16 << 8, 16, 3},
      {"exit 17", 17 << 8, 17, 17},
      {"exit 127 (script missing)", 127 << 8, 127, 127},
      {"killed by SIGKILL", SIGKILL, 128 + SIGKILL, 128 + SIGKILL},
      {"no shell", -1, 255, 255},
  };
  const std::string command = "./elxflashStandalone*/lx/elxflash.sh  /update " + Redirection();
  for (const auto& c : cases) {
    m_env.AnswerRun(command, c.status);
    EXPECT_EQ(c.wantResult, m_component.Flash()) << c.label;
    EXPECT_EQ("Executing flash engine: " + command + "\nFlash Engine exit code: " + std::to_string(c.wantExitCode) +
                  "\n",
              TakeLog())
        << c.label;
  }
}

TEST_F(EmulexComponentTest, FlashRefusesAScriptThatIsNotAFileOfItsOwn) {
  ExpectUnusableEngineRefused<EmulexComp::CComponent>("elxflashStandaloneTest/lx/elxflash.sh");
}

}  // namespace
