/*
 * Decodes SSIDs whose last 16 characters carry projector data: a '-', a hex state, a network type,
 * an 18-bit creation counter, 24 bits of a MAC, an OUI type digit, version and flags, the SSID's
 * length and a 12-bit CRC. The single-SSID parser checks these in a fixed order and records the
 * first failure in output->reason; it returns nonzero only for bad arguments. The list parser runs
 * it on every input, flags identical SSIDs, and then picks one valid output among well-formed
 * outputs that share a key and a name, using Better. Diagnostics go to a shared atomic stream.
 */
#include "app/faststart/rapid_start.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace airhop {

// Configured per product: the registered OUIs of the supported projectors. These are the IANA
// documentation OUI (00-00-5E) and its locally administered twin until real values are configured.
const std::uint8_t kRapidStartOui[2][3] = {{0x00, 0x00, 0x5E}, {0x02, 0x00, 0x5E}};

namespace {

// Starts as stdout; storing null turns off every diagnostic print in this file.
std::atomic<FILE*> g_diagnostics{stdout};

constexpr const char* kFile = "RapidStartCommon";

// Prints the file tag, line, function, code and detail, then returns the code, so a caller can
// write `return RS_FAIL(...)`.
int Fail(int line, const char* function, int code, int detail) {
  if (FILE* out = g_diagnostics.load()) {
    std::fprintf(out, "(Fi:%s L:%d Fn:%s) : err( 0x%X , %d ) \n", kFile, line, function, code, detail);
  }
  return code;
}
// The macro takes __LINE__ and __func__ at the caller's site.
#define RS_FAIL(code, detail) Fail(__LINE__, __func__, (code), (detail))

void Say(const char* text) {
  if (FILE* out = g_diagnostics.load()) std::fputs(text, out);
}

// Kept in host order and converted with htonl only when an address is produced.
struct Network {
  std::uint32_t base;  // host byte order
  std::uint32_t mask;
};
// Indexed by the network type digit of the SSID; types 13 and above have no entry.
constexpr Network kNetworks[13] = {
    {0xA9FE0000, 0xFFFFF000},  // 0  169.254.0.0/20
    {0xA9FEF000, 0xFFFFF000},  // 1  169.254.240.0/20
    {0x0A505000, 0xFFFFF000},  // 2  10.80.80.0/20
    {0x0A08A000, 0xFFFFF000},  // 3  10.8.160.0/20
    {0xAC145000, 0xFFFFF000},  // 4  172.20.80.0/20
    {0xAC1EA000, 0xFFFFF000},  // 5  172.30.160.0/20
    {0x0A141E00, 0xFFFFFF00},  // 6  10.20.30.0/24
    {0xAC161600, 0xFFFFFF00},  // 7  172.22.22.0/24
    {0xC0A85800, 0xFFFFFF00},  // 8  192.168.88.0/24
    {0xA9FE3800, 0xFFFFFF00},  // 9  169.254.56.0/24
    {0xA9FE0000, 0xFFFF0000},  // 10 169.254.0.0/16
    {0x0A500000, 0xFFFF0000},  // 11 10.80.0.0/16
    {0xAC140000, 0xFFFF0000},  // 12 172.20.0.0/16
};

bool IsB64(std::uint8_t c) { return rs_pri_b64_value(c) >= 0; }

// Takes uppercase A-F only; a lowercase state digit is refused.
int Hex(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads big-endian, 6 bits per digit, so "10" gives 1*64+0 = 64. Four digits hold 24 bits, three
// hold 18 and two hold 12.
std::uint32_t B64Number(const std::uint8_t* p, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 6) | static_cast<std::uint32_t>(rs_pri_b64_value(p[i]));
  return value;
}

// True when `other` is the better network of the same projector than `current`.
bool Better(const RapidStartOutput& current, const RapidStartOutput& other) {
  // Counters have 18 bits (0..0x3FFFF), so the difference is folded into ±0x20000 to count
  // wrap-around as newer. For example, current 0x3FFFF and other 0x00001 give -0x3FFFE, plus
  // 0x40000, which is 2, so other wins.
  int diff = static_cast<int>(other.creation_counter) - static_cast<int>(current.creation_counter);
  if (diff > 0x20000) diff -= 0x40000;
  if (diff < -0x20000) diff += 0x40000;
  if (diff != 0) return diff > 0;
  // When bit 0 of state differs, whichever output has it clear wins.
  const bool current_standby = current.state & 1;
  const bool other_standby = other.state & 1;
  if (current_standby != other_standby) return current_standby;
  // Then a higher scan counter wins, and after that a stronger signal.
  if (other.input.scan_counter != current.input.scan_counter) return other.input.scan_counter > current.input.scan_counter;
  if (other.input.signal_dbm != current.input.signal_dbm) return other.input.signal_dbm > current.input.signal_dbm;
  return false;  // the earlier one stays
}

}  // namespace

void rs_set_diagnostic_stream(void* file) { g_diagnostics.store(static_cast<FILE*>(file)); }

// The alphabet order is digits (0-9), uppercase (10-35), lowercase (36-61), '@' and '_'; -1 marks
// any other byte.
int rs_pri_b64_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '@') return 62;
  if (c == '_') return 63;
  return -1;
}

// From 5 bytes up, only the first two and last two bytes count. Shorter SSIDs pack every byte and
// shift by 8, so bytes 0x41 0x42 give 0x414200. Equal hashes do not prove equal SSIDs, so the list
// parser also compares bytes.
std::uint32_t rs_pri_simple_hash(const std::uint8_t* ssid, std::size_t length) {
  if (length >= 5) {
    return static_cast<std::uint32_t>(ssid[0]) << 24 | static_cast<std::uint32_t>(ssid[1]) << 16 |
           static_cast<std::uint32_t>(ssid[length - 2]) << 8 | ssid[length - 1];
  }
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < length; ++i) hash = (hash << 8) | ssid[i];
  return hash << 8;
}

// A 12-bit CRC, most significant bit first. Each byte is XORed into bits 4..11, then shifted out
// bit by bit, with 0x80F applied whenever bit 11 was set. Empty input gives 0, and inputs over
// 1024 bytes are refused.
int rs_pri_crc12(const std::uint8_t* data, std::size_t length, std::uint16_t* crc) {
  if (data == nullptr && length != 0) return RS_FAIL(kRapidStartBadArgument + 1, 0);
  if (length > 1024) return RS_FAIL(kRapidStartBadArgument + 2, static_cast<int>(length));
  if (crc == nullptr) return RS_FAIL(kRapidStartBadArgument + 3, 0);
  std::uint16_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    value ^= static_cast<std::uint16_t>(data[i]) << 4;
    for (int bit = 0; bit < 8; ++bit) {
      value = static_cast<std::uint16_t>(((value & 0x800) ? (value << 1) ^ 0x80F : value << 1) & 0xFFF);
    }
  }
  *crc = value & 0xFFF;
  return 0;
}

bool rs_pri_check_core_format(const std::uint8_t* s, std::size_t length) {
  if (length < 9) return false;
  const std::size_t L = length;
  // Checks the last 9 characters from L-9: four base-64 MAC digits, a decimal OUI type, a base-64
  // version/flags character, a length character and two base-64 CRC digits.
  for (std::size_t i = L - 9; i <= L - 6; ++i) {
    if (!IsB64(s[i])) return false;
  }
  if (s[L - 5] < '0' || s[L - 5] > '9') return false;
  if (!IsB64(s[L - 4])) return false;
  const std::uint8_t length_char = s[L - 3];
  // '9' and 'A'..'W' are the base-64 values 9..32, the lengths an SSID can have.
  if (!(length_char == '9' || (length_char >= 'A' && length_char <= 'W'))) return false;
  return IsB64(s[L - 2]) && IsB64(s[L - 1]);
}

bool rs_pri_check_ext_format(const std::uint8_t* s, std::size_t length) {
  if (length < 17) return false;
  const std::size_t n = length - 16;
  // Because at least 17 bytes are required, the name has at least one character, and every name
  // character must be printable ASCII.
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < 0x20 || s[i] > 0x7E) return false;
  }
  if (s[n] != '-') return false;
  // After the '-' comes one character that is not checked, then the hex state at n+2 and four
  // base-64 digits at n+3..n+6; the last 9 are left to the core check.
  if (Hex(s[n + 2]) < 0) return false;
  for (std::size_t i = n + 3; i <= n + 6; ++i) {
    if (!IsB64(s[i])) return false;
  }
  return true;
}

// Types 1 and 2 pick a row of kRapidStartOui; any other digit gives null.
const std::uint8_t* rs_pri_oui_type_to_oui(int oui_type) {
  if (oui_type == 1 || oui_type == 2) return kRapidStartOui[oui_type - 1];
  return nullptr;
}

bool rs_pri_get_ip_addr(int network_type, std::uint32_t mac_low24, std::uint32_t* address, std::uint32_t* mask) {
  if (network_type < 0 || network_type >= 13) return false;
  const Network& net = kNetworks[network_type];
  const std::uint32_t host = mac_low24 & ~net.mask;
  std::uint32_t ip = net.base | host;
  // For /24, host 0x00 becomes .1 and host 0xFF becomes .254.
  if (host == 0) ip += 1;                         // not the network's own address
  if (host == (~net.mask & 0xFFFFFFFFu)) ip -= 1;  // nor its broadcast address
  *address = htonl(ip);
  *mask = htonl(net.mask);
  return true;
}

int rs_pub_parse_rapid_start_ssid_v10(const RapidStartInput* input, RapidStartOutput* output) {
  if (input == nullptr) return RS_FAIL(kRapidStartBadArgument + 1, 0);
  if (output == nullptr) return RS_FAIL(kRapidStartBadArgument + 2, 0);
  // The length is checked against the 32 bytes an SSID has before anything is read by it.
  if (input->ssid_length < 0 || input->ssid_length > 32) return RS_FAIL(kRapidStartBadArgument + 1, input->ssid_length);
  // The output is zeroed and the input copied before any format check, so every output carries its
  // input and hash even when it is rejected.
  std::memset(output, 0, sizeof *output);
  output->input = *input;
  const auto* s = reinterpret_cast<const std::uint8_t*>(input->ssid);
  const std::size_t L = static_cast<std::size_t>(input->ssid_length);
  output->ssid_hash = rs_pri_simple_hash(s, L);

  // At 16 bytes or fewer there is no room for a name before the 16-character tail.
  if (L <= 16) {
    output->reason = kRapidStartTooShort;
    return 0;
  }
  if (!rs_pri_check_core_format(s, L)) {
    output->reason = kRapidStartNoCoreForm;
    return 0;
  }
  std::uint16_t crc = 0;
  // The CRC covers everything except its own two digits.
  if (const int rc = rs_pri_crc12(s, L - 2, &crc); rc != 0) return rc;
  if (crc != B64Number(s + L - 2, 2)) {
    output->reason = kRapidStartCrcMismatch;
    return 0;
  }
  // The length character must equal the real length; a 20-byte SSID needs 'K', which is 20.
  if (static_cast<std::size_t>(rs_pri_b64_value(s[L - 3])) != L) {
    output->reason = kRapidStartLengthMismatch;
    return 0;
  }
  const int oui_type = s[L - 5] - '0';
  const std::uint8_t* oui = rs_pri_oui_type_to_oui(oui_type);
  if (oui == nullptr) {
    output->reason = kRapidStartNoOui;
    return 0;
  }
  // unique_info is the 3-byte OUI followed by the 24 MAC bits. key puts the OUI type above those
  // bits, so outputs with the same key count as one projector.
  const std::uint32_t low24 = B64Number(s + L - 9, 4);
  std::memcpy(output->unique_info, oui, 3);
  output->unique_info[3] = static_cast<std::uint8_t>(low24 >> 16);
  output->unique_info[4] = static_cast<std::uint8_t>(low24 >> 8);
  output->unique_info[5] = static_cast<std::uint8_t>(low24);
  output->key = static_cast<std::uint32_t>(oui_type) << 24 | low24;
  // Version is bits 3-5 and flags are bits 0-2. '8' (8) gives version 1 and flags 0, while 'a'
  // (36) gives version 4, which is too new.
  const int version_flags = rs_pri_b64_value(s[L - 4]);
  output->version = (version_flags >> 3) & 7;
  output->flags = version_flags & 7;
  if (output->version == 0) {
    output->reason = kRapidStartVersionZero;
    return 0;
  }
  if (output->version > 1) {
    output->reason = kRapidStartVersionTooNew;
    return 0;
  }
  if (!rs_pri_check_ext_format(s, L)) {
    output->reason = kRapidStartNoExtForm;
    return 0;
  }
  // At most 16 bytes, since L is at most 32.
  const std::size_t n = L - 16;
  std::memcpy(output->name, s, n);
  output->name_length = static_cast<std::int32_t>(n);
  output->state = Hex(s[n + 2]);
  output->network_type = rs_pri_b64_value(s[n + 3]);
  output->creation_counter = B64Number(s + n + 4, 3);
  // Types above 12 have no network and are left as kRapidStartNoAddress.
  if (!rs_pri_get_ip_addr(output->network_type, low24, &output->address, &output->mask)) {
    output->reason = kRapidStartNoAddress;
    return 0;
  }
  output->reason = kRapidStartWellFormed;
  return 0;
}

// `outputs` must have room for `count` entries; a count of 0 returns 0 with nothing done.
int rs_pub_parse_rapid_start_ssid_list_v10(const RapidStartInput* inputs, int count, RapidStartOutput* outputs) {
  if (inputs == nullptr) return RS_FAIL(kRapidStartBadArgument + 1, 0);
  if (count < 0) return RS_FAIL(kRapidStartBadArgument + 2, count);
  if (outputs == nullptr) return RS_FAIL(kRapidStartBadArgument + 3, 0);

  for (int i = 0; i < count; ++i) {
    // The first parse that fails stops the whole list with the index in the detail; outputs before
    // it are already filled.
    if (rs_pub_parse_rapid_start_ssid_v10(&inputs[i], &outputs[i]) != 0) return RS_FAIL(kRapidStartStepFailed + 1, i);
  }
  // The same SSID seen more than once: ad hoc networks of the same name.
  for (int i = 0; i < count; ++i) {
    // Every pair is compared, so each copy of a repeated SSID gets the flag.
    for (int j = i + 1; j < count; ++j) {
      const RapidStartInput& a = outputs[i].input;
      const RapidStartInput& b = outputs[j].input;
      if (outputs[i].ssid_hash == outputs[j].ssid_hash && a.ssid_length == b.ssid_length &&
          std::memcmp(a.ssid, b.ssid, static_cast<std::size_t>(a.ssid_length)) == 0) {
        outputs[i].result_flags |= kRapidStartAdhocConflict;
        outputs[j].result_flags |= kRapidStartAdhocConflict;
      }
    }
  }
  // One valid network per projector.
  for (int i = 0; i < count; ++i) {
    RapidStartOutput& current = outputs[i];
    // An output already grouped by an earlier i is skipped, so each group is decided only once, by
    // its first member.
    if (current.reason != kRapidStartWellFormed || (current.result_flags & kRapidStartSameProjector)) continue;
    int winner = i;
    for (int j = i + 1; j < count; ++j) {
      RapidStartOutput& other = outputs[j];
      if (other.reason != kRapidStartWellFormed || other.key != current.key) continue;
      if (FILE* out = g_diagnostics.load()) {
        const std::uint8_t* u = current.unique_info;
        std::fprintf(out, "conflict unique info : [%02X:%02X:%02X:%02X:%02X:%02X]\n", u[0], u[1], u[2], u[3], u[4], u[5]);
      }
      // The same key with a different name is logged and left ungrouped; that output is decided
      // later when the loop reaches it.
      if (current.name_length != other.name_length ||
          std::memcmp(current.name, other.name, static_cast<std::size_t>(current.name_length)) != 0) {
        Say("pj name is diffrence.\n");
        continue;
      }
      current.result_flags |= kRapidStartSameProjector;
      other.result_flags |= kRapidStartSameProjector;
      // Each new member is measured against the running winner, not against `current`.
      if (Better(outputs[winner], other)) winner = j;
    }
    // Exactly one member of each group gets kRapidStartValid; a well-formed output with no match
    // marks itself valid.
    outputs[winner].result_flags |= kRapidStartValid;
  }
  return 0;
}

}  // namespace airhop
