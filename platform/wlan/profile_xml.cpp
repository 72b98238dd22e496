/*
 * Reads a WLAN profile document into a ProfileSpec and writes a ProfileSpec back out as XML text.
 * Parse drives expat over the whole input in one call, and its callbacks share one ParseState.
 * OnStart and OnEnd keep the stack of local element names, OnText collects the current element's
 * text, and OnEnd matches the stack against FieldOf's fixed paths to store each value. Any
 * callback can call Fail, which keeps the first reason and stops expat. Once the parse ends, Parse
 * checks the values it needs and returns either the profile or that reason.
 */
#include "platform/wlan/profile_xml.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace airhop::platform::wlan {
namespace {

// With the root counted, this allows 15 nested elements below WLANProfile; a 16th child level is
// refused in OnStart.
constexpr std::size_t kMaxDepth = 16;
// The limit applies to the text gathered since the last start tag, summed over however many chunks
// expat delivers it in.
constexpr std::size_t kMaxElementText = 1024;

// The elements a profile is read from, by their path of local names below the root.
enum class Field {
  kNone, kName, kSsidHex, kSsidName, kConnectionType, kConnectionMode, kAuthentication, kEncryption, kUseOneX,
  kKeyType, kProtected, kKeyMaterial,
};

// A field matches only on the exact full path, root included. The same local name at another
// depth, such as a second "name" outside SSID, maps to kNone and is ignored. Only the root's
// namespace is ever checked.
Field FieldOf(const std::vector<std::string>& path) {
  auto is = [&](std::initializer_list<const char*> names) {
    if (path.size() != names.size()) return false;
    return std::equal(path.begin(), path.end(), names.begin(), [](const std::string& a, const char* b) { return a == b; });
  };
  if (is({"WLANProfile", "name"})) return Field::kName;
  if (is({"WLANProfile", "SSIDConfig", "SSID", "hex"})) return Field::kSsidHex;
  if (is({"WLANProfile", "SSIDConfig", "SSID", "name"})) return Field::kSsidName;
  if (is({"WLANProfile", "connectionType"})) return Field::kConnectionType;
  if (is({"WLANProfile", "connectionMode"})) return Field::kConnectionMode;
  if (is({"WLANProfile", "MSM", "security", "authEncryption", "authentication"})) return Field::kAuthentication;
  if (is({"WLANProfile", "MSM", "security", "authEncryption", "encryption"})) return Field::kEncryption;
  if (is({"WLANProfile", "MSM", "security", "authEncryption", "useOneX"})) return Field::kUseOneX;
  if (is({"WLANProfile", "MSM", "security", "sharedKey", "keyType"})) return Field::kKeyType;
  if (is({"WLANProfile", "MSM", "security", "sharedKey", "protected"})) return Field::kProtected;
  if (is({"WLANProfile", "MSM", "security", "sharedKey", "keyMaterial"})) return Field::kKeyMaterial;
  return Field::kNone;
}

// This is the state shared by every callback through expat's user data, so it must outlive the
// parser that points at it.
struct ParseState {
  XML_Parser parser = nullptr;
  std::vector<std::string> path;
  std::string text;
  std::string error;
  bool rootChecked = false;
  // The have* flags record that an element was seen, apart from its value. This lets an element
  // that is present but empty be told apart from one that is missing, and lets the hex form of the
  // SSID win over the name form.
  bool haveHex = false, haveName = false, haveSsidName = false, haveType = false;
  std::string ssidName;
  ProfileSpec profile;
  // These default to "false", so a profile that omits useOneX or protected still passes the
  // true/false check in Parse.
  std::string useOneX = "false";
  std::string keyProtected = "false";
};

// Only the first reason is kept, because stopping is not immediate and later callbacks may call
// Fail again. Stopping with XML_FALSE makes XML_Parse return an error status, which Parse then
// turns into this reason.
void Fail(ParseState* s, const char* why) {
  if (s->error.empty()) s->error = why;
  XML_StopParser(s->parser, XML_FALSE);
}

// Expat hands names as "namespace|local" when the element has a namespace.
std::string_view LocalName(const XML_Char* name, std::string_view* ns) {
  std::string_view full(name);
  // rfind takes the last bar, so a namespace URI that itself holds a bar still leaves a clean
  // local name.
  std::size_t bar = full.rfind('|');
  if (bar == std::string_view::npos) {
    *ns = {};
    return full;
  }
  *ns = full.substr(0, bar);
  return full.substr(bar + 1);
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<ParseState*>(data);
  std::string_view ns;
  std::string_view local = LocalName(name, &ns);
  // Only the first start tag is the root. If it is not WLANProfile in the profile namespace, the
  // parse stops before anything is pushed; a WLANProfile with no xmlns has an empty ns and is
  // refused here.
  if (!s->rootChecked) {
    s->rootChecked = true;
    if (local != "WLANProfile" || ns != kProfileNamespace) return Fail(s, "the root is not a version 1 WLANProfile");
  }
  // The check runs before the push, so the path never grows past kMaxDepth entries.
  if (s->path.size() == kMaxDepth) return Fail(s, "elements nest too deep");
  s->path.emplace_back(local);
  s->text.clear();
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  auto* s = static_cast<ParseState*>(data);
  // The sum is taken before appending. For example, 1000 bytes held plus a 30-byte chunk is 1030,
  // which is more than 1024 and fails.
  if (s->text.size() + static_cast<std::size_t>(length) > kMaxElementText) return Fail(s, "an element's text is too long");
  s->text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* s = static_cast<ParseState*>(data);
  ProfileSpec& p = s->profile;
  // Moving the text out leaves s->text in an unspecified state, so it is cleared explicitly before
  // the parent element gathers text again.
  std::string value = std::move(s->text);
  s->text.clear();
  switch (FieldOf(s->path)) {
    case Field::kName:
      p.name = value;
      s->haveName = true;
      break;
    case Field::kSsidHex: {
      auto bytes = BytesFromHex(value);
      // An empty result and an over-long result are both refused here, so a hex SSID that passes
      // is never empty.
      if (!bytes || bytes->empty() || bytes->size() > kMaxSsidBytes) return Fail(s, "the SSID hex is not 1 to 32 bytes");
      p.ssid = *bytes;
      s->haveHex = true;
      break;
    }
    case Field::kSsidName:
      s->ssidName = value;
      s->haveSsidName = true;
      break;
    case Field::kConnectionType:
      if (value == "ESS") p.type = BssType::kInfrastructure;
      else if (value == "IBSS") p.type = BssType::kIndependent;
      else return Fail(s, "connectionType is neither ESS nor IBSS");
      s->haveType = true;
      break;
    case Field::kConnectionMode:
      if (value == "auto") p.autoConnect = true;
      else if (value == "manual") p.autoConnect = false;
      else return Fail(s, "connectionMode is neither auto nor manual");
      break;
    case Field::kAuthentication:
      p.authentication = value;
      break;
    case Field::kEncryption:
      p.encryption = value;
      break;
    case Field::kUseOneX:
      s->useOneX = value;
      break;
    case Field::kKeyType:
      p.keyType = value;
      break;
    case Field::kProtected:
      s->keyProtected = value;
      break;
    case Field::kKeyMaterial:
      p.key = value;
      break;
    case Field::kNone:
      break;
  }
  // The pop happens after the switch because FieldOf must see the path that still includes the
  // element being closed.
  if (!s->path.empty()) s->path.pop_back();
}

// A document type declaration could bring entities; profiles never need one.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Any DOCTYPE stops the parse at its start, so entities defined in an internal subset are never
  // expanded.
  Fail(static_cast<ParseState*>(data), "a document type declaration is not allowed");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  Fail(static_cast<ParseState*>(data), "entity declarations are not allowed");
}

bool IsOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

std::variant<ProfileSpec, std::string> Parse(std::string_view bytes, const char* encoding) {
  // The size check comes first, before any parser is made. 0x10000 bytes is 64 KiB, and staying
  // under it also keeps the int cast of the size in range.
  if (bytes.size() > kMaxProfileXmlBytes) return std::string("the profile is larger than 64 KiB");
  ParseState s;
  // The encoding given here overrides whatever the document's XML declaration names. The '|'
  // separator is what LocalName splits on. The unique_ptr frees the parser on every return path.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(encoding, '|'),
                                                                      &XML_ParserFree);
  if (!parser) return std::string("out of memory");
  s.parser = parser.get();
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(s.parser, OnText);
  XML_SetStartDoctypeDeclHandler(s.parser, OnDoctype);
  XML_SetEntityDeclHandler(s.parser, OnEntityDecl);
  // This goes with the two declaration handlers: external parameter entities are never fetched.
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // Clearing these means a profile that lacks authentication or encryption arrives at the IsOneOf
  // checks with an empty string and is refused there.
  s.profile.authentication.clear();
  s.profile.encryption.clear();
  // The whole input goes in as the final chunk, so every callback has run by the time this
  // returns.
  if (XML_Parse(s.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) != XML_STATUS_OK) {
    if (!s.error.empty()) return s.error;
    return std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(s.parser)) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(s.parser));
  }
  ProfileSpec& p = s.profile;
  // The checks after parsing run in a fixed order, and the first that fails gives the reason. A
  // document with an SSID but no name therefore reports "no name".
  if (!s.haveName || p.name.empty() || p.name.size() > 255) return std::string("the profile has no name of 1 to 255 bytes");
  // When both forms are present, the hex bytes stay in p.ssid and the name form is not consulted.
  if (!s.haveHex) {
    if (!s.haveSsidName || s.ssidName.empty() || s.ssidName.size() > kMaxSsidBytes)
      return std::string("the profile has no SSID of 1 to 32 bytes");
    p.ssid = s.ssidName;
  }
  if (!s.haveType) return std::string("the profile has no connectionType");
  if (!IsOneOf(p.authentication, {"open", "shared", "WPA", "WPAPSK", "WPA2", "WPA2PSK"}))
    return std::string("unknown authentication");
  if (!IsOneOf(p.encryption, {"none", "WEP", "TKIP", "AES"})) return std::string("unknown encryption");
  // useOneX is checked here but not kept in the profile; RenderProfileXml always writes false for
  // it.
  if (!IsOneOf(s.useOneX, {"true", "false"}) || !IsOneOf(s.keyProtected, {"true", "false"}))
    return std::string("useOneX and protected are true or false");
  // A profile that has no protected element gets false here, from the ParseState default.
  p.keyProtected = s.keyProtected == "true";
  if (!p.keyType.empty() && !IsOneOf(p.keyType, {"networkKey", "passPhrase"})) return std::string("unknown keyType");
  return std::move(p);
}

bool IsPrintableAscii(std::string_view text) {
  // Printable here means the bytes 0x20 to 0x7E. A byte such as 0xFF fails whether char is signed
  // (-1) or unsigned (255).
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

// Both entry points share Parse and differ only in the encoding they force on expat.
std::variant<ProfileSpec, std::string> ParseProfileXml(std::string_view utf16le) { return Parse(utf16le, "UTF-16LE"); }

std::variant<ProfileSpec, std::string> ParseProfileXmlUtf8(std::string_view utf8) { return Parse(utf8, "UTF-8"); }

std::string RenderProfileXml(const ProfileSpec& p, bool withKey) {
  std::string x = "<?xml version=\"1.0\"?>\n<WLANProfile xmlns=\"";
  x += kProfileNamespace;
  x += "\">\n\t<name>";
  AppendXmlEscaped(p.name, &x);
  x += "</name>\n\t<SSIDConfig>\n\t\t<SSID>\n\t\t\t<hex>" + HexFromBytes(p.ssid) + "</hex>\n";
  // hex is always written. The name form is added only when every byte is printable ASCII, so a
  // binary SSID travels as hex alone.
  if (IsPrintableAscii(p.ssid)) {
    x += "\t\t\t<name>";
    AppendXmlEscaped(p.ssid, &x);
    x += "</name>\n";
  }
  x += "\t\t</SSID>\n\t</SSIDConfig>\n\t<connectionType>";
  x += p.type == BssType::kIndependent ? "IBSS" : "ESS";
  x += "</connectionType>\n\t<connectionMode>";
  x += p.autoConnect ? "auto" : "manual";
  x += "</connectionMode>\n\t<MSM>\n\t\t<security>\n\t\t\t<authEncryption>\n\t\t\t\t<authentication>";
  AppendXmlEscaped(p.authentication, &x);
  x += "</authentication>\n\t\t\t\t<encryption>";
  AppendXmlEscaped(p.encryption, &x);
  x += "</encryption>\n\t\t\t\t<useOneX>false</useOneX>\n\t\t\t</authEncryption>\n";
  if (!p.keyType.empty()) {
    x += "\t\t\t<sharedKey>\n\t\t\t\t<keyType>" + p.keyType + "</keyType>\n\t\t\t\t<protected>";
    // Without the key, the output says protected is true even when the stored key is not
    // protected. A reader of that output then sees a key that is marked protected and has no key
    // material.
    x += p.keyProtected || !withKey ? "true" : "false";
    x += "</protected>\n";
    // Key material is written only when asked for and only when the key is not marked protected.
    if (withKey && !p.keyProtected) {
      x += "\t\t\t\t<keyMaterial>";
      AppendXmlEscaped(p.key, &x);
      x += "</keyMaterial>\n";
    }
    x += "\t\t\t</sharedKey>\n";
  }
  x += "\t\t</security>\n\t</MSM>\n</WLANProfile>\n";
  return x;
}

}  // namespace airhop::platform::wlan
