// SPDX-License-Identifier: Apache-2.0
#include "catalog/reference_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "host/text.h"

namespace {

// One line per catalogue, so a table can state what a document must yield.
std::string Describe(const ReferenceData& reference) {
  // Each device prints seven fields between six bars: type, device id, model, firmware, BIOS, boot
  // and duration. A device with nothing set is therefore [||||||], and one with only a BIOS of 2
  // is [||||2||].
  std::string text = "discovery=" + NarrowBytes(reference.discovery_app_path) +
                     " installer=" + NarrowBytes(reference.installer_app_path);
  for (const ReferenceDevice& d : reference.devices) {
    text += " [" + NarrowBytes(d.type) + "|" + NarrowBytes(d.device_id) + "|" + NarrowBytes(d.model) + "|" +
            NarrowBytes(d.firmware) + "|" + NarrowBytes(d.bios) + "|" + NarrowBytes(d.boot) + "|" +
            NarrowBytes(d.duration) + "]";
  }
  return text;
}

// A document and the line Describe must give for it; these cases all have to parse, so no expected
// result is stored.
struct ReadCase {
  const char* label;
  std::string xml;
  std::string want;
};

// The root may be the catalogue element, or itself a devices or path element; under another name
// its content is passed over, yet parsing still succeeds. A path is taken only from CDATA that
// comes first in its element, so white space before it or plain text keeps the earlier value. A
// repeated child replaces the one before it even when it has no value: bios 1 followed by an empty
// bios reads as empty. Prefixes are disregarded on attributes, so n:value after value wins.
TEST(ReferenceReaderTest, WalksTheDocumentByItsRules) {
  const ReadCase cases[] = {
      {"every field, nested under the root",
       "<?xml version=\"1.0\"?>\n<tarvel_fchba_reference>\n"
       "  <discovery_app_path><![CDATA[./fwrun /d]]></discovery_app_path>\n"
       "  <installer_app_path><![CDATA[./fwrun]]></installer_app_path>\n"
       "  <devices>\n    <device>\n"
       "      <duration value=\"120\"/><boot value=\"b1\"/><bios value=\"3.0.1.0\"/><firmware value=\"fw1\"/>\n"
       "      <model value=\"1860\"/><device_id value=\"1657.0013.1657.0014\"/><type value=\"FC HBA\"/>\n"
       "    </device>\n  </devices>\n</tarvel_fchba_reference>\n",
       "discovery=./fwrun /d installer=./fwrun [FC HBA|1657.0013.1657.0014|1860|fw1|3.0.1.0|b1|120]"},
      {"first child directly after the root's start tag",
       "<tarvel_fchba_reference><devices><device><model value=\"m\"/></device></devices></tarvel_fchba_reference>",
       "discovery= installer= [||m||||]"},
      {"devices as the document's root", "<devices><device><bios value=\"2\"/></device></devices>",
       "discovery= installer= [||||2||]"},
      {"path as the document's root", "<discovery_app_path><![CDATA[top]]></discovery_app_path>",
       "discovery=top installer="},
      {"root of another name hides what it holds",
       "<catalogue><devices><device><bios value=\"2\"/></device></devices></catalogue>", "discovery= installer="},
      {"root without children", "<tarvel_fchba_reference/>", "discovery= installer="},
      {"comment and PI before the root passed over",
       "<!-- catalogue --><?devices x?><tarvel_fchba_reference><devices><device/></devices>"
       "</tarvel_fchba_reference>",
       "discovery= installer= [||||||]"},
      {"CDATA taken verbatim",
       "<tarvel_fchba_reference><installer_app_path><![CDATA[ a <b> & c ]]></installer_app_path>"
       "</tarvel_fchba_reference>",
       "discovery= installer= a <b> & c "},
      {"CDATA after white space, as text, or empty: earlier value kept",
       "<tarvel_fchba_reference><discovery_app_path><![CDATA[first]]></discovery_app_path>"
       "<discovery_app_path>\n<![CDATA[second]]></discovery_app_path>"
       "<discovery_app_path>third</discovery_app_path><discovery_app_path/></tarvel_fchba_reference>",
       "discovery=first installer="},
      {"last usable path wins",
       "<tarvel_fchba_reference><discovery_app_path><![CDATA[first]]></discovery_app_path>"
       "<discovery_app_path><![CDATA[second]]></discovery_app_path></tarvel_fchba_reference>",
       "discovery=second installer="},
      {"values as element text, and no value attribute, read as empty",
       "<devices><device><model>m</model><bios/><type Value=\"T\"/></device></devices>",
       "discovery= installer= [||||||]"},
      {"repeated child: the last wins, even without a value",
       "<devices><device><device_id value=\"one\"/><device_id value=\"two\"/>"
       "<bios value=\"1\"/><bios/></device></devices>",
       "discovery= installer= [|two|||||]"},
      {"two devices elements and an empty device, in document order",
       "<tarvel_fchba_reference><devices><device><model value=\"a\"/></device><device/></devices>"
       "<devices><device><model value=\"b\"/></device></devices></tarvel_fchba_reference>",
       "discovery= installer= [||a||||] [||||||] [||b||||]"},
      {"names are case-sensitive; comments, PIs and nested elements ignored",
       "<devices><Device><model value=\"x\"/></Device><device><!-- c --><?pi x?><MODEL value=\"y\"/>"
       "<model value=\"m\"><bios value=\"inner\"/></model></device></devices>",
       "discovery= installer= [||m||||]"},
      {"references inside a value are read whole",
       "<!DOCTYPE devices [<!ENTITY v \"-mid-\">]>"
       "<devices><device><type value=\"a&amp;b\"/><model value=\"x&v;y\"/><bios value=\"&#x41;&lt;\"/>"
       "</device></devices>",
       "discovery= installer= [a&b||x-mid-y||A<||]"},
      {"the last attribute named value wins",
       "<devices xmlns:n=\"urn:n\"><device><model value=\"first\" n:value=\"second\"/></device></devices>",
       "discovery= installer= [||second||||]"},
  };
  for (const ReadCase& c : cases) {
    // A fresh record is needed for each document because ParseReference adds to what it is given.
    ReferenceData reference;
    // True means that the text was well formed, not that a device or path was found in it.
    EXPECT_TRUE(ParseReference(c.xml, reference)) << c.label;
    EXPECT_EQ(c.want, Describe(reference)) << c.label;
  }
}

// A path the document does not mention keeps its value, and new devices go behind those already
// present, so parsing twice into one record lists the devices twice.
TEST(ReferenceReaderTest, AppendsToWhatTheRecordHolds) {
  ReferenceData reference;
  reference.discovery_app_path = L"kept";
  reference.devices.resize(1);
  reference.devices[0].model = L"old";

  ASSERT_TRUE(ParseReference("<devices><device><model value=\"new\"/></device></devices>", reference));
  EXPECT_EQ("discovery=kept installer= [||old||||] [||new||||]", Describe(reference));
}

// The two bytes of the accented letter stay two characters. Each is widened with its sign: 0xC3 is
// 195, or -61 as a signed char, and 0xA9 is 169, or -87. The expected values hold where plain char
// is signed.
TEST(ReferenceReaderTest, BytesAboveAsciiWidenOneByteEach) {
  ReferenceData reference;
  ASSERT_TRUE(ParseReference("<devices><device><model value=\"caf\xC3\xA9\"/></device></devices>", reference));
  // Stops the test before the index below could reach into an empty list.
  ASSERT_EQ(1u, reference.devices.size());
  EXPECT_EQ((std::wstring{L'c', L'a', L'f', static_cast<wchar_t>(-61), static_cast<wchar_t>(-87)}),
            reference.devices[0].model);
}

TEST(ReferenceReaderTest, UnparsableTextFailsAndLeavesTheRecordUnchanged) {
  // Builds entities that multiply: e0 is ten letters and each later one names its predecessor ten
  // times, so e1 stands for 100 letters and e9 for ten thousand million. The parser has to give up
  // instead of expanding them.
  std::string bomb = "<!DOCTYPE devices [<!ENTITY e0 \"xxxxxxxxxx\">";
  for (int i = 1; i <= 9; ++i) {
    // For i = 1 this is a reference to e0, for i = 9 to e8, so no entity refers to itself or to a
    // later one.
    const std::string previous = "&e" + std::to_string(i - 1) + ";";
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += previous;
    bomb += "\">";
  }
  // The last entity is used both in an attribute and as element content, so both kinds of
  // expansion are present.
  bomb += "]><devices><device><model value=\"&e9;\"/></device>&e9;</devices>";

  // The binary text gives its length because it begins with a zero byte and would otherwise be an
  // empty string. The truncated text breaks off inside a device, where a reader filling the record
  // as it goes would leave a half-read entry.
  const struct {
    const char* label;
    std::string xml;
  } cases[] = {
      {"unclosed element", "<tarvel_fchba_reference><devices>"},
      {"truncated", "<tarvel_fchba_reference><devices><device><model value=\"m"},
      {"binary", std::string("\x00\xFF\x13\x80<\x01", 6)},
      {"duplicate attribute", "<devices><device><model value=\"a\" value=\"b\"/></device></devices>"},
      {"nested entity expansion", bomb},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    ReferenceData reference;
    // A preset path makes an overwritten or cleared record visible, and the empty device list
    // shows that nothing was added.
    reference.installer_app_path = L"before";
    // The parser reports its errors on standard error; they are captured and dropped to keep the
    // test output readable.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ParseReference(c.xml, reference)) << c.label;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("discovery= installer=before", Describe(reference)) << c.label;
  }
}

}  // namespace
