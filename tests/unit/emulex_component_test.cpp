// SPDX-License-Identifier: Apache-2.0
#include "vendors/emulex/emulex_component.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/run_outcome.h"
#include "host/run_lock.h"
#include "host/text.h"
#include "support/vendor_fixture.h"

namespace {

// The kit is prepared in a private directory of a unique name, written here
// with XXXXXX for its six random characters (see Normalized).
const char kUnzip[] = "unzip -o elxflashStandaloneTest.zip -d ./.fwrun-kit.XXXXXX/unpacked >/dev/null";
const char kModes[] = "chmod -R go-w ./.fwrun-kit.XXXXXX/unpacked/elxflashStandaloneTest";
const char kChmod[] = "chmod 755 ./.fwrun-kit.XXXXXX/unpacked/elxflashStandaloneTest/lx/elxflash.sh";
const char kCopyBoot[] = "cp ./boot/* ./.fwrun-kit.XXXXXX/unpacked/elxflashStandaloneTest/boot/";
const char kCopyFirmware[] = "cp ./firmware/* ./.fwrun-kit.XXXXXX/unpacked/elxflashStandaloneTest/firmware/";
const char kRemoveStaging[] = "rm -rf ./.fwrun-kit.XXXXXX";
const char kQuery[] = "./elxflashStandaloneTest/lx/elxflash.sh /q";
const char kStagingPrefix[] = ".fwrun-kit.";

// `command` with the staging directory's random characters written as XXXXXX.
std::string Normalized(std::string command) {
  for (std::size_t at = command.find(kStagingPrefix); at != std::string::npos; at = command.find(kStagingPrefix, at)) {
    at += sizeof kStagingPrefix - 1;
    command.replace(at, std::min<std::size_t>(6, command.size() - at), "XXXXXX");
  }
  return command;
}

// The component runs in the fixture's package directory, which holds a kit
// archive made with zip, as a vendor's is, and the package's images; unzip,
// the chmods and the copies really run there. The engine package's script at
// elxflashStandaloneTest/lx/ stands for the kit an earlier run left.
class EmulexComponentTest : public VendorComponentTest<EmulexComp::CComponent> {
 protected:
  EmulexComponentTest() {
    PackKit("elxflashStandaloneTest.zip", "elxflashStandaloneTest", {"lx/elxflash.sh", "boot/", "firmware/"});
    m_root.WriteFile("package/boot/boot.prg", "BOOT\n");
    m_root.WriteFile("package/firmware/fw.grp", "FIRMWARE\n");
  }
  // Writes package/ARCHIVE holding the directory `kit` with `entries` (a name
  // ending in "/" is an empty directory, any other a small script).
  void PackKit(const std::string& archive, const std::string& kit, const std::vector<std::string>& entries) {
    const std::string source = m_root.Join("kit-source");
    std::filesystem::remove_all(source);
    std::filesystem::create_directories(source + "/" + kit);
    for (const std::string& entry : entries) {
      if (entry.back() == '/') {
        std::filesystem::create_directories(source + "/" + kit + "/" + entry);
      } else {
        m_root.WriteFile("kit-source/" + kit + "/" + entry, "#!/bin/sh\n");
      }
    }
    // Names reach the shell as $1 and $2: the archive's may hold anything.
    const std::string zip = "cd \"$1\" && rm -f \"$2\" && zip -q -r -X \"$2\" .";
    ASSERT_EQ(0, std::system(("sh -c '" + zip + "' sh " + ShellWord(source) + " " +
                              ShellWord(m_root.Join("package/" + archive)))
                                 .c_str()));
    std::filesystem::remove_all(source);
  }
  // The commands since `before`, with the staging directory's random name normalised.
  std::vector<std::string> CommandsSince(std::size_t before) const {
    std::vector<std::string> commands = m_env.CommandsSince(before);
    for (std::string& command : commands) command = Normalized(command);
    return commands;
  }
  // The names in the package directory that begin like a staging directory's.
  std::vector<std::string> StagingLeft() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Join("package"))) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) == 0) names.push_back(name);
    }
    return names;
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

  EXPECT_EQ((std::vector<std::string>{kUnzip, kModes, kChmod, kCopyBoot, kCopyFirmware, kRemoveStaging, kQuery}),
            CommandsSince(before));
  EXPECT_EQ("Preparing the Emulex Kit...done\n", TakeLog());
  EXPECT_EQ("BOOT\n", m_root.ReadFile("package/elxflashStandaloneTest/boot/boot.prg"));
  EXPECT_EQ("FIRMWARE\n", m_root.ReadFile("package/elxflashStandaloneTest/firmware/fw.grp"));
  EXPECT_EQ(std::vector<std::string>{}, StagingLeft());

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
    EXPECT_EQ(adapter.catalogueEntry != nullptr, !adapter.unsupportedReason.has_value()) << adapter.deviceId;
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

// The kit an earlier run left in place (here as an older version left it:
// lx/ writable by others, with a link another user put there) is replaced by
// the one just unpacked and checked in private; the link is not carried over.
TEST_F(EmulexComponentTest, AnEarlierKitIsReplaced) {
  ASSERT_EQ(0, symlink("/bin/sh", m_root.Join("package/elxflashStandaloneTest/lx/planted").c_str()));
  ASSERT_EQ(0, chmod(m_root.Join("package/elxflashStandaloneTest/lx").c_str(), 0777));
  m_env.AnswerCapture(kQuery, "");

  ASSERT_TRUE(m_component.Discover());

  struct stat planted {};
  EXPECT_NE(0, lstat(m_root.Join("package/elxflashStandaloneTest/lx/planted").c_str(), &planted));
  for (const char* path : {"lx", "lx/elxflash.sh"}) {
    struct stat status {};
    ASSERT_EQ(0, stat(m_root.Join(std::string("package/elxflashStandaloneTest/") + path).c_str(), &status)) << path;
    EXPECT_EQ(0755u, status.st_mode & 07777) << path;
  }
  EXPECT_EQ("BOOT\n", m_root.ReadFile("package/elxflashStandaloneTest/boot/boot.prg"));
  EXPECT_EQ(std::vector<std::string>{}, StagingLeft());
}

// A private directory that a killed run left is removed, never used, by the
// next run that holds the run lock; without the lock another run may be
// unpacking into it, and it stays.
TEST_F(EmulexComponentTest, AStagingDirectoryAKilledRunLeftIsRemovedUnderTheLock) {
  m_root.WriteFile("package/.fwrun-kit.Killed/unpacked/elxflashStandaloneTest/lx/elxflash.sh", "#!/bin/sh\n");
  m_env.AnswerCapture(kQuery, "");

  ASSERT_TRUE(m_component.Discover());
  EXPECT_EQ(std::vector<std::string>{".fwrun-kit.Killed"}, StagingLeft()) << "no lock held";

  RunLock lock;
  std::string reason;
  ASSERT_EQ(RunLock::kHeld, lock.Acquire(m_root.Join("fwrun.lock"), &reason)) << reason;
  ASSERT_TRUE(m_component.Discover());
  EXPECT_EQ(std::vector<std::string>{}, StagingLeft());
  for (const std::string& command : m_env.Commands()) {
    EXPECT_EQ(std::string::npos, command.find("Killed/")) << "used: " << command;
  }
}

TEST_F(EmulexComponentTest, DiscoverWithAQueryThatCannotStartFindsNothingButSucceeds) {
  m_component.AddReference(L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a11", L"5.03a1", L"300");
  m_env.AnswerCapture(kQuery, "", /*starts=*/false);

  EXPECT_TRUE(m_component.Discover());
  EXPECT_TRUE(m_component.Discovery().devices.empty());
}

// Names with characters the shell would read reach it quoted.
TEST_F(EmulexComponentTest, KitNamesReachTheShellQuoted) {
  ASSERT_EQ(0, unlink(m_root.Join("package/elxflashStandaloneTest.zip").c_str()));
  ASSERT_EQ(0, std::system(("rm -r '" + m_root.Join("package/elxflashStandaloneTest") + "'").c_str()));
  PackKit("elxflashStandalone $(x).zip", "elxflashStandalone 'a'", {"lx/elxflash.sh", "boot/", "firmware/"});
  m_env.AnswerCapture("'./elxflashStandalone '\\''a'\\''/lx/elxflash.sh' /q", "");
  const std::size_t before = m_env.Commands().size();

  EXPECT_TRUE(m_component.Discover());

  const std::string kit = "'./.fwrun-kit.XXXXXX/unpacked/elxflashStandalone '\\''a'\\''";
  EXPECT_EQ((std::vector<std::string>{"unzip -o 'elxflashStandalone $(x).zip' -d ./.fwrun-kit.XXXXXX/unpacked >/dev/null",
                                      "chmod -R go-w " + kit + "'",
                                      "chmod 755 " + kit + "/lx/elxflash.sh'",
                                      "cp ./boot/* " + kit + "/boot/'",
                                      "cp ./firmware/* " + kit + "/firmware/'",
                                      kRemoveStaging,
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
    want.push_back(kRemoveStaging);
    want.push_back(kQuery);
    EXPECT_EQ(want, CommandsSince(before));
    EXPECT_EQ("Preparing the Emulex Kit...done\n", TakeLog());
    if (c.hidden != nullptr) unlink(m_root.Join(std::string("package/") + c.hidden).c_str());
  }
}

// Every way the kit can be unusable fails the preparation and the discovery;
// the query never runs, nothing in the package is deleted and the private
// directory the kit was unpacked in is gone.
enum class Spoil {
  kNoArchive,
  kTwoArchives,
  kUnzipFails,
  kUnzipKilled,
  kNoKitDirectory,
  kTwoKitDirectories,
  kOlderKitBeside,
  kLinkToADirectoryBeside,
  kKitIsALink,
  kKitIsAFile,
  kKitOfAnotherUser,
  kNoScript,
  kNoBootDirectory,
  kImageThatCannotBeCopied,
  kNoFirmwareDirectoryInTheKit,
};

struct KitFault {
  const char* name;
  Spoil spoil;
  const char* reason;  // on standard error
};

class EmulexKitFaultTest : public EmulexComponentTest, public ::testing::WithParamInterface<KitFault> {
 protected:
  void SpoilThePackage(Spoil spoil) {
    const auto at = [this](const char* relative) { return m_root.Join(std::string("package/") + relative); };
    const std::string archive = "elxflashStandaloneTest.zip";
    switch (spoil) {
      case Spoil::kNoArchive:
        ASSERT_EQ(0, unlink(at("elxflashStandaloneTest.zip").c_str()));
        break;
      case Spoil::kTwoArchives:
        m_root.WriteFile("package/elxflashStandalone-old.zip", "");
        break;
      case Spoil::kUnzipFails:
        m_root.WriteFile("package/" + archive, "not a zip archive\n");
        break;
      case Spoil::kUnzipKilled:
        m_env.AnswerRunStartingWith("unzip ", SIGKILL);
        break;
      case Spoil::kNoKitDirectory:
        PackKit(archive, "kit", {"lx/elxflash.sh", "boot/", "firmware/"});
        break;
      case Spoil::kTwoKitDirectories:
        PackKit(archive, ".", {"elxflashStandaloneA/lx/", "elxflashStandaloneB/lx/"});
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
      case Spoil::kKitIsAFile:
        ASSERT_EQ(0, std::system(("rm -r '" + at("elxflashStandaloneTest") + "'").c_str()));
        m_root.WriteFile("package/elxflashStandaloneTest", "");
        break;
      case Spoil::kKitOfAnotherUser:
        if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
        ASSERT_EQ(0, chown(at("elxflashStandaloneTest").c_str(), 4321, 4321));
        break;
      case Spoil::kNoScript:
        PackKit(archive, "elxflashStandaloneTest", {"lx/", "boot/", "firmware/"});
        break;
      case Spoil::kNoBootDirectory:
        ASSERT_EQ(0, unlink(at("boot/boot.prg").c_str()));
        ASSERT_EQ(0, rmdir(at("boot").c_str()));
        break;
      case Spoil::kImageThatCannotBeCopied:  // cp copies no directory without -r
        m_root.WriteFile("package/firmware/extra/fw2.grp", "MORE\n");
        break;
      case Spoil::kNoFirmwareDirectoryInTheKit:
        PackKit(archive, "elxflashStandaloneTest", {"lx/elxflash.sh", "boot/"});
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
  const KitFault& c = GetParam();
  m_component.AddReference(L"10DF.F100.10DF.F100", L"LPe12002", L"2.01a11", L"5.03a1", L"300");
  SpoilThePackage(c.spoil);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::set<std::string> before = Listing();

  EXPECT_NE(0, m_component.PrepareKit());
  EXPECT_FALSE(m_component.Discover());

  EXPECT_EQ("Preparing the Emulex Kit...FAILED!\nPreparing the Emulex Kit...FAILED!\n", TakeLog());
  EXPECT_NE(std::string::npos, m_env.Errors().find(c.reason)) << m_env.Errors();
  for (const std::string& command : m_env.Commands()) {
    EXPECT_EQ(std::string::npos, command.find(" /q")) << "the query ran: " << command;
  }
  EXPECT_TRUE(m_component.Discovery().devices.empty());
  EXPECT_EQ(RunOutcome::kKitFailed, m_component.Outcome());
  EXPECT_EQ(before, Listing()) << "nothing deleted, nothing left";
}

const KitFault kKitFaults[] = {
    {"NoArchive", Spoil::kNoArchive, "0 kit archives"},
    {"TwoArchives", Spoil::kTwoArchives, "2 kit archives"},
    {"UnzipFails", Spoil::kUnzipFails, "unzip could not unpack elxflashStandaloneTest.zip"},
    {"UnzipKilled", Spoil::kUnzipKilled, "unzip could not unpack elxflashStandaloneTest.zip"},
    {"NoKitDirectory", Spoil::kNoKitDirectory, "0 kit directories elxflashStandalone* in elxflashStandaloneTest.zip"},
    {"TwoKitDirectories", Spoil::kTwoKitDirectories,
     "2 kit directories elxflashStandalone* in elxflashStandaloneTest.zip"},
    {"OlderKitBeside", Spoil::kOlderKitBeside, "2 kit directories elxflashStandalone* in the package"},
    {"LinkToADirectoryBeside", Spoil::kLinkToADirectoryBeside, "2 kit directories elxflashStandalone* in the package"},
    {"KitIsALink", Spoil::kKitIsALink, "the kit directory elxflashStandaloneTest in the package is a symlink"},
    {"KitIsAFile", Spoil::kKitIsAFile, "the kit directory elxflashStandaloneTest in the package is a regular file"},
    {"KitOfAnotherUser", Spoil::kKitOfAnotherUser, "belongs to another user (owner uid 4321)"},
    {"NoScript", Spoil::kNoScript, "holds no lx/elxflash.sh"},
    {"NoBootDirectory", Spoil::kNoBootDirectory, "the package's boot images could not be copied"},
    {"ImageThatCannotBeCopied", Spoil::kImageThatCannotBeCopied, "the package's firmware images could not be copied"},
    {"NoFirmwareDirectoryInTheKit", Spoil::kNoFirmwareDirectoryInTheKit,
     "the package's firmware images could not be copied"},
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

TEST_F(EmulexComponentTest, FlashLeavesAMissingScriptToTheShell) {
  ExpectMissingEngineLeftToTheShell<EmulexComp::CComponent>("elxflashStandaloneTest/lx/elxflash.sh", "./elxflashStandalone*/lx/elxflash.sh", 127);
}

}  // namespace
