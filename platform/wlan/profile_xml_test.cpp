/*
 * Google Test cases for the profile reader and writer. They cover a UTF-16 round trip with and
 * without the key, a binary SSID carried only as hex, a declaration that names another encoding
 * over UTF-16 bytes, and a table of documents that must be refused, each checked for a piece of
 * its reason.
 */
#include "platform/wlan/profile_xml.h"

#include <gtest/gtest.h>

#include "platform/core/text.h"

namespace airhop::platform::wlan {
namespace {

// This yields the raw bytes of the char16_t units in host order, which matches UTF-16LE on
// little-endian hosts.
std::string Utf16le(const std::string& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// The name, SSID and key hold XML special characters, so a round trip only matches if escaping and
// unescaping both work; the key has all five of them.
ProfileSpec Wpa2(const std::string& name) {
  ProfileSpec p;
  p.name = name;
  p.ssid = "Off<ice>";
  p.authentication = "WPA2PSK";
  p.encryption = "AES";
  p.keyType = "passPhrase";
  p.key = "k&y'\"<>";
  return p;
}

TEST(ProfileXml, RoundTripsThroughUtf16KeepingOrDroppingTheKey) {
  const ProfileSpec p = Wpa2("Office & Co");
  auto withKey = ParseProfileXml(Utf16le(RenderProfileXml(p, true)));
  ASSERT_TRUE(std::holds_alternative<ProfileSpec>(withKey)) << std::get<std::string>(withKey);
  const ProfileSpec& back = std::get<ProfileSpec>(withKey);
  EXPECT_EQ(back.name, p.name);
  EXPECT_EQ(back.ssid, p.ssid);
  EXPECT_EQ(back.type, BssType::kInfrastructure);
  EXPECT_EQ(back.authentication, "WPA2PSK");
  EXPECT_EQ(back.encryption, "AES");
  EXPECT_EQ(back.key, p.key);
  EXPECT_FALSE(back.keyProtected);

  const std::string without = RenderProfileXml(p, false);
  // "k&amp;y" is how the key's "k&y" looks once escaped, so this proves the key text itself is
  // absent from the output.
  EXPECT_EQ(without.find("k&amp;y"), std::string::npos);
  EXPECT_EQ(without.find("keyMaterial"), std::string::npos);
  auto noKey = ParseProfileXmlUtf8(without);
  ASSERT_TRUE(std::holds_alternative<ProfileSpec>(noKey));
  EXPECT_TRUE(std::get<ProfileSpec>(noKey).key.empty());
  // This follows from RenderProfileXml writing protected as true whenever the key is left out.
  EXPECT_TRUE(std::get<ProfileSpec>(noKey).keyProtected);
}

TEST(ProfileXml, BinarySsidTravelsAsHexOnly) {
  ProfileSpec p;
  p.name = "adhoc";
  // 0xFF is not printable, so only the hex element "FF01" is written, with no name element.
  p.ssid = std::string("\xff\x01", 2);
  p.type = BssType::kIndependent;
  p.autoConnect = false;
  const std::string xml = RenderProfileXml(p, true);
  EXPECT_NE(xml.find("<hex>FF01</hex>"), std::string::npos);
  // This shows that no name element was written from the raw SSID bytes.
  EXPECT_EQ(xml.find("<name>\xff"), std::string::npos);
  auto back = ParseProfileXmlUtf8(xml);
  ASSERT_TRUE(std::holds_alternative<ProfileSpec>(back));
  EXPECT_EQ(std::get<ProfileSpec>(back).ssid, p.ssid);
  EXPECT_EQ(std::get<ProfileSpec>(back).type, BssType::kIndependent);
  EXPECT_FALSE(std::get<ProfileSpec>(back).autoConnect);
}

// A profile written the way the ad hoc join writes it: a declaration naming US-ASCII over UTF-16
// text, and an SSID given by name only.
TEST(ProfileXml, ReadsUtf16WhateverTheDeclarationSays) {
  // This is sent as UTF-16LE through ParseProfileXml. It is read only because the forced encoding
  // wins over the US-ASCII declaration, and its SSID comes from the name element, with the entity
  // decoded to "a<b".
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"
      "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
      "<name>a&lt;b</name>\n<SSIDConfig>\n<SSID>\n<name>a&lt;b</name>\n</SSID>\n</SSIDConfig>\n"
      "<connectionType>IBSS</connectionType>\n<connectionMode>manual</connectionMode>\n"
      "<MSM>\n<security>\n<authEncryption>\n<authentication>open</authentication>\n"
      "<encryption>none</encryption>\n<useOneX>false</useOneX>\n</authEncryption>\n</security>\n</MSM>\n"
      "</WLANProfile>\n";
  auto parsed = ParseProfileXml(Utf16le(xml));
  ASSERT_TRUE(std::holds_alternative<ProfileSpec>(parsed)) << std::get<std::string>(parsed);
  EXPECT_EQ(std::get<ProfileSpec>(parsed).ssid, "a<b");
  EXPECT_EQ(std::get<ProfileSpec>(parsed).name, "a<b");
}

TEST(ProfileXml, RefusesWhatIsNotAPlainProfile) {
  const std::string ns = "xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\"";
  const std::string body = "<name>n</name><SSIDConfig><SSID><hex>41</hex></SSID></SSIDConfig>"
                           "<connectionType>ESS</connectionType><MSM><security><authEncryption>"
                           "<authentication>open</authentication><encryption>none</encryption>"
                           "</authEncryption></security></MSM>";
  auto ok = ParseProfileXmlUtf8("<WLANProfile " + ns + ">" + body + "</WLANProfile>");
  ASSERT_TRUE(std::holds_alternative<ProfileSpec>(ok)) << std::get<std::string>(ok);

  // Each entry pairs a document with a piece of the reason it must produce. The DOCTYPE entry is
  // refused at the declaration, before &b; could expand. The "4" entry is an odd number of hex
  // digits. The 2000-character name is over the 1024 limit on element text, and the last entry is
  // 65537 bytes.
  const std::pair<std::string, const char*> refused[] = {
      {"<!DOCTYPE WLANProfile [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><WLANProfile " + ns + ">" + body +
           "<x>&b;</x></WLANProfile>",
       "document type"},
      {"<WLANProfile>" + body + "</WLANProfile>", "version 1"},
      {"<WLANProfile " + ns + ">" + body, "not well-formed"},
      {"<WLANProfile " + ns + "><SSIDConfig><SSID><hex>41</hex></SSID></SSIDConfig></WLANProfile>", "no name"},
      {"<WLANProfile " + ns + "><name>n</name><connectionType>ESS</connectionType></WLANProfile>", "no SSID"},
      {"<WLANProfile " + ns + "><name>n</name><SSIDConfig><SSID><hex>4</hex></SSID></SSIDConfig></WLANProfile>",
       "SSID hex"},
      {"<WLANProfile " + ns + "><name>n</name><connectionType>MESH</connectionType></WLANProfile>", "connectionType"},
      {"<WLANProfile " + ns + ">" + std::string(20, '<') + "</WLANProfile>", "not well-formed"},
      {"<WLANProfile " + ns + "><name>" + std::string(2000, 'x') + "</name></WLANProfile>", "too long"},
      {std::string(kMaxProfileXmlBytes + 1, ' '), "larger than"},
  };
  for (const auto& [xml, reason] : refused) {
    auto parsed = ParseProfileXmlUtf8(xml);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << xml.substr(0, 80);
    EXPECT_NE(std::get<std::string>(parsed).find(reason), std::string::npos)
        << xml.substr(0, 80) << " -> " << std::get<std::string>(parsed);
  }
  // With the root plus 15 <a> elements the path holds 16 entries, so the 16th <a> is refused as
  // "too deep".
  std::string deep = "<WLANProfile " + ns + ">";
  for (int i = 0; i < 20; ++i) deep += "<a>";
  for (int i = 0; i < 20; ++i) deep += "</a>";
  auto tooDeep = ParseProfileXmlUtf8(deep + "</WLANProfile>");
  ASSERT_TRUE(std::holds_alternative<std::string>(tooDeep));
  EXPECT_NE(std::get<std::string>(tooDeep).find("too deep"), std::string::npos);
}

}  // namespace
}  // namespace airhop::platform::wlan
