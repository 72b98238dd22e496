// Wire layout of the projector session protocol on port 3620: a 20-byte header, then for most
// commands a 48-byte command block and 26-byte records. Integers are little-endian; IPv4 addresses
// are kept in network byte order (the four bytes as on the wire).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace airhop {

static_assert(std::endian::native == std::endian::little, "the session protocol is little-endian");

constexpr std::uint16_t kOvelPort = 3620;
constexpr std::size_t kOvelHeaderSize = 20;
constexpr std::size_t kOvelCommandSize = 48;
constexpr std::size_t kOvelRecordSize = 26;
constexpr std::size_t kOvelCapabilityBodySize = 512;
constexpr std::size_t kOvelKeywordSize = 16;
constexpr std::size_t kOvelUniqueInfoSize = 6;

enum OvelCommandId : std::uint32_t {
  e_cmd_easysearch = 1,
  e_cmd_ipsearch = 2,
  e_cmd_clientinfo = 3,
  e_cmd_reqconnect = 4,
  e_cmd_connected = 5,
  e_cmd_reqrestart = 6,
  e_cmd_finishrestart = 7,
  e_cmd_disconclient = 8,
  e_cmd_interrupt = 9,
  e_cmd_keepalive = 10,
  e_cmd_clienterror = 13,
  e_cmd_resendfullscrid = 14,
  e_cmd_displaywait = 15,
  e_cmd_sendkey = 16,
  e_cmd_breakintoinfo = 17,
  e_cmd_notbreak = 18,
  e_cmd_reqmovie = 19,
  e_cmd_reqcapability = 20,
  e_cmd_capability = 21,
  e_cmd_servercontrol = 22,
  e_cmd_clientcontrol = 25,
};

// Events a session posts to its window with WM_OV_NOTIFY (wParam).
enum OvelEvent : std::uint32_t {
  e_disconclient = 1,
  e_interrupt = 2,
  e_resendfullscrid = 6,
  e_networkerr = 7,
  e_servercontrolstop = 8,
  e_servercontrolplay = 9,
  e_disconclientOldVer = 10,
};

#pragma pack(push, 1)
struct OVELHEADER {
  char magic[4];
  char version[4];
  std::uint32_t ipAddress;
  std::uint32_t commandID;
  std::uint32_t dataSize;
};

struct OVELCOMMAND {
  std::uint8_t bytes[kOvelCommandSize];
};

struct OVELRECORD {
  std::uint8_t uniqueInfo[kOvelUniqueInfoSize];
  char keyword[kOvelKeywordSize];
  std::uint32_t ipAddress;
};
#pragma pack(pop)

static_assert(sizeof(OVELHEADER) == kOvelHeaderSize);
static_assert(sizeof(OVELCOMMAND) == kOvelCommandSize);
static_assert(sizeof(OVELRECORD) == kOvelRecordSize);

// Block fields by offset (little-endian), for the builders and the handlers.
std::uint16_t BlockU16(const OVELCOMMAND& block, std::size_t offset);
std::uint32_t BlockU32(const OVELCOMMAND& block, std::size_t offset);
void SetBlockU16(OVELCOMMAND* block, std::size_t offset, std::uint16_t value);
void SetBlockU32(OVELCOMMAND* block, std::size_t offset, std::uint32_t value);

// The command's name as diagnostics show it; "????" for ids the dump does not name.
const char* OvelCommandName(std::uint32_t id);

}  // namespace airhop
