// What the web forms take from a person: numbers in a range, a network
// printer's address and port, a folder, a kestrel setting's value as text, and
// the darkness levels the Printing Defaults page offers.
#include "printer_app/web_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "printer_app/driver.h"
#include "printer_app/ipp_settings.h"
#include "printer_app/vendor_attributes.h"

namespace kestrel::app {
namespace {

TEST(IntegerIn, TakesDecimalWholeNumbersInTheRangeOnly) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"1", 1},
      {"8", 8},
      {"0", std::nullopt},
      {"9", std::nullopt},
      {"-1", std::nullopt},
      {"05", 5},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"5 ", std::nullopt},
      {" 5", std::nullopt},
      {"5.0", std::nullopt},
      {"0x5", std::nullopt},
      {"99999999999", std::nullopt},  // more digits than an int holds
      {"4294967301", std::nullopt},   // 2^32 + 5: no wrap to 5
  };
  for (const Case& c : cases) EXPECT_EQ(IntegerIn(c.text, 1, 8), c.want) << '"' << c.text << '"';
  EXPECT_EQ(IntegerIn("-10", -10, 10), -10);
  EXPECT_EQ(IntegerIn("-11", -10, 10), std::nullopt);
}

TEST(SocketDeviceAt, MakesTheUriOfAnAddressAndPort) {
  struct Case {
    const char* host;
    const char* port;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"192.168.1.50", "9100", "socket://192.168.1.50:9100"},
      {"  printer.local ", " 9101 ", "socket://printer.local:9101"},
      {"tk51-counter", "1", "socket://tk51-counter:1"},
      {"fe80::1", "9100", "socket://[fe80::1]:9100"},
      {"::ffff:192.0.2.1", "65535", "socket://[::ffff:192.0.2.1]:65535"},
      {"192.168.1.50", "0", nullptr},
      {"192.168.1.50", "65536", nullptr},
      {"192.168.1.50", "70000", nullptr},
      {"192.168.1.50", "", nullptr},
      {"192.168.1.50", "91a0", nullptr},
      {"", "9100", nullptr},
      {"192.168.1.50:9100", "9100", nullptr},  // one colon: neither a name nor IPv6
      {"printer/../x", "9100", nullptr},
      {"user@printer", "9100", nullptr},
      {"printer?x=1", "9100", nullptr},
      {"-printer", "9100", nullptr},
      {"printer-", "9100", nullptr},
      {"a..b", "9100", nullptr},
      {"[fe80::1]", "9100", nullptr},  // the brackets are the URI's, not the address's
  };
  for (const Case& c : cases) {
    const auto device = SocketDeviceAt(c.host, c.port);
    if (c.want == nullptr) {
      EXPECT_FALSE(device) << '"' << c.host << "\" \"" << c.port << "\": " << device->uri;
      continue;
    }
    ASSERT_TRUE(device) << '"' << c.host << "\" \"" << c.port << '"';
    EXPECT_EQ(device->uri, c.want);
  }
  const auto device = SocketDeviceAt(" 10.0.0.7 ", "9100");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->host, "10.0.0.7");
  EXPECT_EQ(device->port, 9100);
}

TEST(SocketDeviceAt, TakesNamesUpToTheirLimits) {
  const std::string label(63, 'a');
  EXPECT_TRUE(SocketDeviceAt(label + ".example", "9100"));
  EXPECT_FALSE(SocketDeviceAt(label + "a.example", "9100"));  // a label of 64
  std::string name;
  for (int i = 0; i < 126; ++i) name += "a.";
  EXPECT_TRUE(SocketDeviceAt(name + "a", "9100"));    // 253 characters
  EXPECT_FALSE(SocketDeviceAt(name + "ab", "9100"));  // 254
}

TEST(FileUri, TakesAbsoluteFoldersOfPlainCharacters) {
  struct Case {
    const char* path;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"/var/tmp/receipts", "file:///var/tmp/receipts"},
      {"/srv/shop one/labels", "file:///srv/shop%20one/labels"},
      {"/a_b-c+d,e~f.g", "file:///a_b-c+d,e~f.g"},
      {"var/tmp", nullptr},
      {"", nullptr},
      {"/tmp/a?b", nullptr},  // PAPPL would take the rest for options
      {"/tmp/a#b", nullptr},
      {"/tmp/a%20b", nullptr},
      {"/tmp/a\nb", nullptr},
      {"/tmp/\xc3\xa9", nullptr},
  };
  for (const Case& c : cases) {
    const auto uri = FileUri(c.path);
    if (c.want == nullptr)
      EXPECT_FALSE(uri) << '"' << c.path << "\": " << *uri;
    else
      EXPECT_EQ(uri.value_or("(refused)"), c.want) << '"' << c.path << '"';
  }
  EXPECT_TRUE(FileUri("/" + std::string(199, 'a')));
  EXPECT_FALSE(FileUri("/" + std::string(200, 'a')));
}

TEST(VendorNumberOfText, TakesTheSupportedValuesOfEachSyntax) {
  struct Case {
    VendorIndex attr;
    const char* text;
    std::optional<int> want;
  };
  const Case cases[] = {
      {kPrintMode, "photo", 4},
      {kPrintMode, "text", 0},
      {kPrintMode, "Photo", std::nullopt},
      {kPrintMode, "", std::nullopt},
      {kMirror, "true", 1},
      {kMirror, "false", 0},
      {kMirror, "on", std::nullopt},
      {kFeedBeforePage, "10", 10},
      {kFeedBeforePage, "0", 0},
      {kFeedBeforePage, "4", std::nullopt},  // not one of the feeds offered
      {kFeedBeforePage, "10mm", std::nullopt},
      {kFeedBeforePage, "", std::nullopt},
      {kFeedBeforePage, "99999999999", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VendorNumberOfText(kVendorAttributes[c.attr], c.text), c.want)
        << kVendorAttributes[c.attr].name << " \"" << c.text << '"';
}

// The page offers the levels and shows the level of the configured
// darkness: each level it saves must read back as itself.
TEST(DarknessLevels, EachLevelSavedReadsBackAsItself) {
  for (int level = 1; level <= kDarknessLevels; ++level)
    EXPECT_EQ(DarknessLevel(DarknessConfiguredFor(level), 0), level) << level;
  EXPECT_EQ(DarknessConfiguredFor(1), 0);
  EXPECT_EQ(DarknessConfiguredFor(kDarknessLevels), 100);
}

}  // namespace
}  // namespace kestrel::app
