// SPDX-License-Identifier: Apache-2.0
#include "catalog/discovery_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "catalog/reference_reader.h"
#include "host/text.h"
#include "support/temp_dir.h"

namespace {

// Saves discovery data as XML and checks the exact bytes on disk or standard output, the values an
// XML parser reads back, and the reason given when a save fails. Tests of successful saves go
// through Save, while those of failures call SaveDiscoveryReport directly to see its error text.
// Layout is compared as raw bytes and escaping through ReadBackValue. The constant below is the
// report of a default DiscoveryData, used where the destination matters more than the content.
const char kEmptyReport[] =
    "<?xml version=\"1.0\"?>\n"
    "<kx_rom_discovery version=\"2.0.0.0\">\n"
    "  <type value=\"\"/>\n"
    "  <alt_name value=\"\"/>\n"
    "  <version value=\"\"/>\n"
    "  <takes_effect value=\"\"/>\n"
    "  <devices/>\n"
    "</kx_rom_discovery>\n";

// One device has a firmware item and the other has none, so the golden file covers both shapes.
// The fields marked as not part of the report are filled in on purpose: if they leaked out, the
// comparison would fail.
DiscoveryData TwoDevices() {
  DiscoveryData data;
  data.os_tag = L"rhel6";  // not part of the report
  data.type = L"Fibre Channel HBA";
  DiscoveredDevice first;
  first.device_id = L"1657.0013.1657.0014";
  first.product_id = L"Dual-port 16G";
  first.devnumber = L"7";  // not part of the report
  FwItem bios;
  bios.type = L"Boot BIOS ROM";
  bios.version = L"3.2.3.0";
  bios.active_version = L"3.0.1.0";
  bios.action = L"upgrade";
  bios.duration = L"120";
  bios.shared = L"no";
  first.fw_items.push_back(bios);
  DiscoveredDevice second;
  second.device_id = L"1657.0017.1657.0014";
  second.product_id = L"Single-port 8G";
  // push_back stores a copy, so each device must be complete, its items included, before it is
  // added.
  data.devices.push_back(first);
  data.devices.push_back(second);
  return data;
}

bool Save(const DiscoveryData& data, const std::string& path) {
  std::string error;
  return SaveDiscoveryReport(data, path, &error);
}

// The "value" attribute of the first element called `name`, as libxml2 reads the file back.
std::string ReadBackValue(const std::string& path, const char* name) {
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET),
                                                     &xmlFreeDoc);
  // The three bracketed results keep an unreadable file, an absent attribute and an absent element
  // apart in a failure message.
  if (!doc) return "<unreadable>";
  // Only direct children of the root are searched; the indentation between them shows up as text
  // nodes, which the type check skips.
  for (xmlNode* node = xmlDocGetRootElement(doc.get())->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(node->name)) != name) continue;
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("value"));
    // The text is copied here because the buffer from xmlGetProp is released on the next line.
    const std::string text = value == nullptr ? "<none>" : reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
  }
  return "<missing>";
}

TEST(DiscoveryWriterTest, TwoDevicesMatchTheGoldenReport) {
  TempDir dir;
  const std::string path = dir.Join("report.xml");
  ASSERT_TRUE(Save(TwoDevices(), path));
  EXPECT_EQ(ReadWholeFile(FWRUN_SOURCE_DIR "/tests/fixtures/catalog/discovery_two_devices.xml"), ReadWholeFile(path));

  // A second save replaces the first file completely.
  ASSERT_TRUE(Save(DiscoveryData(), path));
  // The empty report is shorter than the first one, so bytes left over from the first save would
  // show up here.
  EXPECT_EQ(kEmptyReport, ReadWholeFile(path));
}

TEST(DiscoveryWriterTest, DashWritesToStandardOutput) {
  testing::internal::CaptureStdout();
  const bool saved = Save(DiscoveryData(), "-");
  // Capturing ends before the checks, so their failure messages are not swallowed.
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(saved);
  EXPECT_EQ(kEmptyReport, output);
}

// Narrowing keeps the low eight bits: 0x141 becomes 0x41, the letter A. Leading, trailing and
// doubled blanks must survive the round trip.
TEST(DiscoveryWriterTest, ValuesReadBackAsTheSameText) {
  const struct {
    const char* label;
    std::wstring value;
    std::string want;
  } cases[] = {
      {"markup characters", L"a\"b&c<d>e'f", "a\"b&c<d>e'f"},
      {"character above 255 keeps its low byte", std::wstring{L'x', static_cast<wchar_t>(0x141)}, "xA"},
      {"white space", L" two  blanks ", " two  blanks "},
  };
  TempDir dir;
  for (const auto& c : cases) {
    DiscoveryData data;
    data.version = c.value;
    const std::string path = dir.Join("report.xml");
    ASSERT_TRUE(Save(data, path)) << c.label;
    EXPECT_EQ(c.want, ReadBackValue(path, "version")) << c.label;
  }
}

// The reader widens each byte to one character and the writer narrows it back, so the two bytes C3
// A9 pass through as two characters and come out as the same two bytes.
TEST(DiscoveryWriterTest, Utf8FromTheCatalogueReachesTheReportUnchanged) {
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC";
  ReferenceData reference;
  ASSERT_TRUE(ParseReference("<devices><device><type value=\"" + utf8 + "\"/></device></devices>", reference));
  ASSERT_EQ(1u, reference.devices.size());

  DiscoveryData data;
  data.type = reference.devices[0].type;
  TempDir dir;
  ASSERT_TRUE(Save(data, dir.Join("report.xml")));
  EXPECT_EQ(utf8, ReadBackValue(dir.Join("report.xml"), "type"));
}

TEST(DiscoveryWriterTest, UnwritablePathsFailWithTheirReason) {
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.Join("a-directory").c_str(), 0755));
  // A FIFO without a reader would block a plain open for writing and hang the test.
  ASSERT_EQ(0, mkfifo(dir.Join("a-fifo").c_str(), 0644));
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.Join("missing/report.xml"), "No such file or directory"},
      {dir.Join("a-directory"), "directory"},
      {dir.Join("a-fifo"), "No such device or address"},  // nobody reads it: opened without blocking, it fails
      {"", "empty"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(SaveDiscoveryReport(TwoDevices(), c.path, &error)) << c.path;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.path << ": " << error;
  }
}

// The path is a file name: nothing in it is read as a URI.
TEST(DiscoveryWriterTest, PathIsAFileNameNeverAUri) {
  TempDir dir;
  // Decoded as URIs, the first name would become xA.xml and the second would climb out of the
  // directory.
  for (const std::string name : {"x%41.xml", "..%2Fx.xml", "file:x.xml"}) {
    ASSERT_TRUE(Save(DiscoveryData(), dir.Join(name))) << name;
    EXPECT_EQ(kEmptyReport, ReadWholeFile(dir.Join(name))) << name;
  }
  // ReadWholeFile gives an empty string for a file that does not exist, so this shows that no
  // decoded name was created.
  EXPECT_EQ("", ReadWholeFile(dir.Join("xA.xml")));
}

TEST(DiscoveryWriterTest, DashFailsWhenStandardOutputTakesNothing) {
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  // On Linux this device opens normally but fails writes with a no-space error, so the failure
  // comes while writing and not on opening.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // Text still buffered for the real output must leave before the descriptor is switched, or it
  // would be sent to the full device.
  std::fflush(stdout);
  ASSERT_GE(dup2(full, STDOUT_FILENO), 0);
  std::string error;
  const bool written = SaveDiscoveryReport(TwoDevices(), "-", &error);
  // The failed write leaves the stream's error flag set, which would outlast this test. The real
  // output is then restored before the checks so their messages can be seen.
  std::clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(full);
  EXPECT_FALSE(written);
  EXPECT_NE(std::string::npos, error.find("standard output")) << error;
}

}  // namespace
