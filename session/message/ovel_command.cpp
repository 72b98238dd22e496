/*
 * Carries one protocol message as a 20-byte header, a fixed command block and a list of fixed-size
 * records, plus a capability copy for capability messages. The header_only_ flag decides whether
 * Serialize writes anything after the header: SetHeader and Clear set it, while the builders,
 * AddRecord and a Recv that got body bytes clear it. Serialize lays the parts out end to end, and
 * both send paths go through it and then dump the message. Recv first calls Clear and then refills
 * either the capability copy or the block and records from the received bytes.
 */
#include "session/message/ovel_command.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/log/text_log.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/udp_endpoint.h"

namespace airhop {

using platform::net::Octet;

// The block helpers copy in host byte order and do not check bounds; offset plus the width must
// stay inside the block.
std::uint16_t BlockU16(const OVELCOMMAND& block, std::size_t offset) {
  std::uint16_t v;
  std::memcpy(&v, block.bytes + offset, sizeof(v));
  return v;
}
std::uint32_t BlockU32(const OVELCOMMAND& block, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, block.bytes + offset, sizeof(v));
  return v;
}
void SetBlockU16(OVELCOMMAND* block, std::size_t offset, std::uint16_t value) {
  std::memcpy(block->bytes + offset, &value, sizeof(value));
}
void SetBlockU32(OVELCOMMAND* block, std::size_t offset, std::uint32_t value) {
  std::memcpy(block->bytes + offset, &value, sizeof(value));
}

// The header stays all zero, magic included, until SetHeader or Recv fills it.
COvelCommand::COvelCommand() = default;

COvelCommand::COvelCommand(std::uint32_t ip, std::uint16_t port) { SetHeader(ip, port); }

// Block, records and command id are kept, but the message goes back to header-only. A later
// Serialize leaves them out until a builder or AddRecord runs again.
void COvelCommand::SetHeader(std::uint32_t ip, std::uint16_t port) {
  std::memcpy(header_.magic, "TKVP", 4);
  std::memcpy(header_.version, "0100", 4);
  header_.ipAddress = ip;
  port_ = port;
  header_only_ = true;
}

int COvelCommand::AddRecord(const std::uint8_t* uniqueInfo, const char* keyword, std::uint32_t ip) {
  // Starting from a zeroed record makes a null unique info or keyword go out as zeros.
  OVELRECORD record{};
  if (uniqueInfo != nullptr) std::memcpy(record.uniqueInfo, uniqueInfo, kOvelUniqueInfoSize);
  // strncpy pads shorter keywords with NULs and leaves a keyword of 16 or more bytes without a
  // terminator.
  if (keyword != nullptr) std::strncpy(record.keyword, keyword, kOvelKeywordSize);
  record.ipAddress = ip;
  textlogs::OvNet().Print(1, "\tAddRecord [%d.%d.%d.%d] [%02X:%02X:%02X:%02X:%02X:%02X]", Octet(ip, 0),
                          Octet(ip, 1), Octet(ip, 2), Octet(ip, 3), record.uniqueInfo[0], record.uniqueInfo[1],
                          record.uniqueInfo[2], record.uniqueInfo[3], record.uniqueInfo[4], record.uniqueInfo[5]);
  try {
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    // On failure the record list and the header-only flag are left as they were.
    return 0;
  }
  header_only_ = false;
  textlogs::OvNet().Print(1, "\tAddRecode OK.");
  return 1;
}

void COvelCommand::Clear() {
  // capability_ is only filled for capability messages, so it only needs resetting when the
  // message being cleared was one; port_ is kept.
  const bool was_capability = header_.commandID == e_cmd_capability;
  header_ = OVELHEADER{};
  block_ = OVELCOMMAND{};
  records_.clear();
  header_only_ = true;
  if (was_capability) capability_ = OVCAPABILITY{};
}

int COvelCommand::CheckHeader(const OVELHEADER& header) {
  if (std::memcmp(header.magic, "TKVP", 4) != 0) return -1;
  // Only the first two version characters are compared, so "0199" passes and "0200" gives -2; the
  // magic is checked first.
  if (std::memcmp(header.version, "01", 2) != 0) return -2;
  return static_cast<int>(header.commandID);
}

int COvelCommand::CheckHeader(const std::uint8_t* bytes20) {
  OVELHEADER header;
  // bytes20 must point at a whole header of sizeof(OVELHEADER) bytes.
  std::memcpy(&header, bytes20, sizeof(header));
  return CheckHeader(header);
}

std::vector<std::uint8_t> COvelCommand::Serialize(std::size_t minLength) {
  std::size_t dataSize = 0;
  if (!header_only_) {
    // Changes the block and header so they match what is sent; a record count above 255 wraps in
    // this byte.
    block_.bytes[0] = static_cast<std::uint8_t>(records_.size());
    dataSize = kOvelCommandSize + kOvelRecordSize * records_.size();
  }
  header_.dataSize = static_cast<std::uint32_t>(dataSize);
  // The buffer is zero-filled, so padding past the data is zeros, and a minLength below the real
  // size never cuts it. With one record the message is 20 + 48 + 26 = 94 bytes for a minLength of
  // 0 or 50, and 200 bytes for 200.
  std::vector<std::uint8_t> out(std::max(kOvelHeaderSize + dataSize, minLength), 0);
  std::memcpy(out.data(), &header_, kOvelHeaderSize);
  if (!header_only_) {
    std::memcpy(out.data() + kOvelHeaderSize, &block_, kOvelCommandSize);
    std::size_t pos = kOvelHeaderSize + kOvelCommandSize;
    for (const OVELRECORD& r : records_) {
      std::memcpy(out.data() + pos, &r, kOvelRecordSize);
      pos += kOvelRecordSize;
    }
  }
  return out;
}

int COvelCommand::Send(platform::net::TcpSocket* socket, std::size_t minLength) {
  if (socket == nullptr || !socket->valid()) {
    textlogs::OvNet().Print(1, "[%s] sock error", "COvelCommand::Send");
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = Serialize(minLength);
  } catch (const std::bad_alloc&) {
    textlogs::OvNet().Print(1, "[%s] send buf failed", "COvelCommand::Send");
    return 0;
  }
  if (!socket->SendAll(bytes.data(), bytes.size(), kStreamSendTimeoutMs)) {
    // errno is logged as the last error.
    textlogs::OvNet().Print(1, "COvelCommand::Send sock->Send GetLastError[%d].\n", errno);
    return 0;
  }
  textlogs::OvNet().Print(1, "# tcp send success. (%d) bytes.", static_cast<int>(bytes.size()));
  Dump("<<<<<<< Sent OvelCommand Data >>>>>>>\n");
  return 1;
}

int COvelCommand::SendTo(platform::net::UdpEndpoint* endpoint, std::uint32_t to_ip, std::size_t minLength) {
  if (endpoint == nullptr) {
    textlogs::OvNet().Print(1, "[%s] sock error", "COvelCommand::Send");
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = Serialize(minLength);
  } catch (const std::bad_alloc&) {
    textlogs::OvNet().Print(1, "[%s] get buf failed", "COvelCommand::Send");
    return 0;
  }
  // Unlike Send, only a null endpoint is refused here.
  if (!endpoint->SendTo(header_.ipAddress, to_ip, GetPort(), bytes.data(), bytes.size())) {
    textlogs::OvNet().Print(1, "COvelCommand::Send sock->SendTo GetLastError[%d].\n", errno);
    return 0;
  }
  Dump("<<<<<<< Sent OvelCommand Data >>>>>>>\n");
  return 1;
}

void COvelCommand::Recv(const OVELHEADER& header, const std::uint8_t* body, std::size_t bodySize) {
  // Clear runs before the header is taken, so it resets capability_ only if the previous message
  // was a capability.
  Clear();
  header_ = header;
  textlogs::OvNet().Print(1, "COvelCommand::Recv() commandID = %d\n", static_cast<int>(header.commandID));
  if (body == nullptr) bodySize = 0;
  // Never reads past what arrived or past the header's data size, whichever is smaller; a null
  // body counts as none.
  bodySize = std::min<std::size_t>(bodySize, header.dataSize);
  if (header.commandID == e_cmd_capability) {
    capability_ = OVCAPABILITY{};
    // A body shorter than the capability size leaves the rest zero. A parse failure is only
    // logged, and the message is still kept.
    if (bodySize > 0) std::memcpy(capability_.body, body, std::min(bodySize, kOvelCapabilityBodySize));
    int failed = ParseCapabilityBody(&capability_);
    if (failed != 0) {
      textlogs::OvNet().Print(1, "    Error Capability recv data (%02dh)\n", failed);
    }
    Dump();
    return;
  }
  if (header.dataSize != 0 && bodySize > 0) {
    // A short body fills only the front of the block; the rest stays zero from Clear.
    std::memcpy(&block_, body, std::min(bodySize, kOvelCommandSize));
    header_only_ = false;
    const std::size_t count = block_.bytes[0];
    // Example: a block claiming 5 records in a body of 48 + 26 + 10 = 84 bytes yields 1 record,
    // since the second would need 48 + 52 = 100 bytes.
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t start = kOvelCommandSize + i * kOvelRecordSize;
      if (start + kOvelRecordSize > bodySize) break;  // only records that really arrived
      OVELRECORD record;
      std::memcpy(&record, body + start, sizeof(record));
      // The address field of every received record is set to 0.
      record.ipAddress = 0;
      records_.push_back(record);
    }
  }
  Dump("<<<<<<< Receive OvelCommand Data >>>>>>>\n");
}

}  // namespace airhop
