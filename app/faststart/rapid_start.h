// Rapid-start SSIDs: a projector in rapid-start mode announces its name, state, network and MAC address
// in the SSID of its own network (version 1). L is the SSID's length (17 to 32), n = L - 16 the name's
// length; "b64" characters are "0"-"9", "A"-"Z", "a"-"z", "@", "_" for 0 to 63.
//
//   0 .. n-1    name, printable ASCII        n+4 .. n+6  creation counter, 18 bits b64
//   n           "-"                          L-9 .. L-6  the MAC's low 24 bits, b64
//   n+1         any character                L-5         OUI type, a decimal digit (1 or 2)
//   n+2         state, "0"-"9"/"A"-"F"       L-4         b64: bits 3-5 version (1), bits 0-2 flags
//               (bit 0: network standby)     L-3         L as a b64 character
//   n+3         network type, b64 (0-12)     L-2, L-1    CRC-12/DECT of bytes 0 .. L-3, 12 bits b64
//
// The list parser reads every scanned network, marks SSIDs seen twice and networks of the same
// projector, and picks for each projector the network that counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace airhop {

// One scanned network as the wireless side hands it over (52 bytes).
struct RapidStartInput {
  char ssid[36];               // the SSID's bytes (at most 32), then zeros
  std::int32_t ssid_length;    // 0 to 32; anything else is a bad argument
  std::uint32_t scan_counter;  // the scan in which it was last seen
  std::int32_t signal_dbm;
  std::uint8_t reserved[4];
};
static_assert(sizeof(RapidStartInput) == 52);

// Result flags.
constexpr std::uint32_t kRapidStartValid = 1u << 0;          // the network that counts for its projector
constexpr std::uint32_t kRapidStartAdhocConflict = 1u << 1;  // the same SSID seen more than once
constexpr std::uint32_t kRapidStartSameProjector = 1u << 2;  // another network carries the same projector

// Reasons.
enum RapidStartReason : std::int32_t {
  kRapidStartWellFormed = 0,
  kRapidStartTooShort = 1,       // 16 bytes or fewer
  kRapidStartNoCoreForm = 2,     // the last nine characters are not in their form
  kRapidStartCrcMismatch = 3,
  kRapidStartLengthMismatch = 4,
  kRapidStartNoExtForm = 5,      // name, "-", state or the characters n+3 to n+6
  kRapidStartNoAddress = 6,      // network type 13 or more
  kRapidStartVersionZero = 8,
  kRapidStartVersionTooNew = 9,
  kRapidStartNoOui = 11,         // OUI type without OUI
};

struct RapidStartOutput {
  RapidStartInput input;
  char name[17];
  std::int32_t name_length;
  std::int32_t state;
  std::int32_t network_type;
  std::uint32_t creation_counter;
  std::uint8_t unique_info[6];  // the OUI's three bytes, then the MAC's low three bytes
  std::int32_t version;
  std::int32_t flags;
  std::uint32_t ssid_hash;
  std::int32_t reason;
  std::uint32_t key;      // OUI type << 24 | the MAC's low 24 bits
  std::uint32_t address;  // the projector's IPv4 address, network byte order
  std::uint32_t mask;     // its network's mask, network byte order
  std::uint32_t result_flags;
};

// Error codes: an argument (0x10000 + its number) or a step of the list (0x40000 + its number).
constexpr int kRapidStartBadArgument = 0x10000;
constexpr int kRapidStartStepFailed = 0x40000;

// The OUIs that OUI types 1 and 2 select: the registered OUIs of the projectors supported.
extern const std::uint8_t kRapidStartOui[2][3];

// Parses every input, then marks conflicts and the valid networks. 0 on success.
int rs_pub_parse_rapid_start_ssid_list_v10(const RapidStartInput* inputs, int count, RapidStartOutput* outputs);
// Parses one SSID; a malformed SSID is a reason, not an error. 0 on success.
int rs_pub_parse_rapid_start_ssid_v10(const RapidStartInput* input, RapidStartOutput* output);

// Internal routines, exposed for their tests.
std::uint32_t rs_pri_simple_hash(const std::uint8_t* ssid, std::size_t length);
int rs_pri_b64_value(std::uint8_t c);  // -1 for a character outside the alphabet
// CRC-12/DECT (polynomial 0x80F, initial 0, no reflection, no final XOR); inputs of at most 1024 bytes.
int rs_pri_crc12(const std::uint8_t* data, std::size_t length, std::uint16_t* crc);
bool rs_pri_check_core_format(const std::uint8_t* ssid, std::size_t length);
bool rs_pri_check_ext_format(const std::uint8_t* ssid, std::size_t length);
const std::uint8_t* rs_pri_oui_type_to_oui(int oui_type);
// The address in network `network_type` whose host part comes from the MAC's low 24 bits; false for a
// type without network.
bool rs_pri_get_ip_addr(int network_type, std::uint32_t mac_low24, std::uint32_t* address, std::uint32_t* mask);

// Where the parser's diagnostic lines go (the console by default); null silences them.
void rs_set_diagnostic_stream(void* file);

}  // namespace airhop
