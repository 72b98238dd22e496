// One message of the projector session protocol: builds the header, fills the command block,
// appends records, sends itself over a stream or as a datagram, fills itself from received bytes and
// dumps itself to the diagnostics. Not shared between threads: each message is built, sent and
// dropped on one thread, or handed over whole through a queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "session/message/ovel_capability.h"
#include "session/message/ovel_types.h"

namespace airhop {

namespace platform::net {
class TcpSocket;
class UdpEndpoint;
}  // namespace platform::net

using UniqueInfo = std::array<std::uint8_t, kOvelUniqueInfoSize>;

class COvelCommand {
 public:
  // How long a stream send may wait for room in the socket before the session counts it as failed.
  static constexpr int kStreamSendTimeoutMs = 5000;

  COvelCommand();
  // A header-only message from own address `ip` (network order) to `port`.
  COvelCommand(std::uint32_t ip, std::uint16_t port);
  COvelCommand(const COvelCommand& other) = default;
  COvelCommand& operator=(const COvelCommand& other) = default;
  void Copy(const COvelCommand& other) { *this = other; }

  void SetHeader(std::uint32_t ip, std::uint16_t port);
  void SetCommandID(std::uint32_t id) { header_.commandID = id; }
  std::uint32_t GetCommandID() const { return header_.commandID; }
  const OVELHEADER& GetHeader() const { return header_; }
  std::uint32_t GetIPAddress() const { return header_.ipAddress; }
  std::uint16_t GetPort() const { return static_cast<std::uint16_t>(port_); }
  bool IsHeaderOnly() const { return header_only_; }
  // A received message carried a command block.
  bool HasBlock() const { return !header_only_; }

  // Appends a record (keyword cut to 16 bytes, NUL-padded). 1, or 0 when no memory could be had.
  int AddRecord(const std::uint8_t* uniqueInfo, const char* keyword, std::uint32_t ip);
  std::size_t GetRecordCount() const { return records_.size(); }
  const OVELRECORD* GetRecord(std::size_t index) const {
    return index < records_.size() ? &records_[index] : nullptr;
  }
  void DeleteAllRecords() { records_.clear(); }

  // The command block, for the builders and the handlers. Writing through it does not by itself
  // make the message carry a body; a builder or AddRecord does.
  OVELCOMMAND* GetCommand() { return &block_; }
  const OVELCOMMAND& GetCommandBlock() const { return block_; }
  const OVCAPABILITY& GetCapability() const { return capability_; }

  void Clear();

  // -1 bad magic, -2 bad version ("01" is all that is compared), else the command id.
  static int CheckHeader(const OVELHEADER& header);
  static int CheckHeader(const std::uint8_t* bytes20);

  // The bytes as they go out: header (with the data size set), block and records, zero-padded up to
  // minLength. Sets the header's data size and the block's record count.
  std::vector<std::uint8_t> Serialize(std::size_t minLength = 0);
  // Sends every byte on a connected stream. 1 on success, 0 on failure.
  int Send(platform::net::TcpSocket* socket, std::size_t minLength = 0);
  // Sends one datagram from the header's address to `to_ip` (0: broadcast) at the message's port.
  int SendTo(platform::net::UdpEndpoint* endpoint, std::uint32_t to_ip, std::size_t minLength = 0);

  // Fills the message from a received header and the body bytes that really arrived (at most the
  // header's data size are looked at).
  void Recv(const OVELHEADER& header, const std::uint8_t* body, std::size_t bodySize);

  // Writes the message to the diagnostics. The keyword and the session key never appear.
  void Dump(const char* title = nullptr) const;

  // Builders of the commands the PC sends with a block.
  void SetReqConnect(bool encrypt, const char sessionKey[8], std::uint32_t subnetMask, std::uint32_t gateway,
                     bool aes, std::uint32_t keepAliveIntervalMs, std::uint8_t options, std::uint8_t keepAliveMode);
  void SetNotBreak(bool encrypt, const char sessionKey[8], std::uint32_t subnetMask, std::uint32_t gateway,
                   bool aes, std::uint32_t keepAliveIntervalMs, std::uint8_t options, std::uint8_t keepAliveMode);
  // Returns the number of addresses written (at most 8).
  int SetBreakIntoInfo(std::uint32_t ownIp, int count, const std::uint32_t* addresses);
  void SetClientControl(std::uint32_t controlType, const std::uint8_t parameter[40]);

 private:
  std::uint32_t port_ = 0;
  OVELHEADER header_{};
  OVELCOMMAND block_{};
  bool header_only_ = true;
  std::vector<OVELRECORD> records_;
  OVCAPABILITY capability_{};
};

// Bytes 24 to 43 of a connect request block: the framebuffer and pixel format (16 bits per pixel,
// or 32 for 24 and 32).
void SetReqConnectScreenFormat(OVELCOMMAND* block, std::uint16_t width, std::uint16_t height, int bitsPerPixel);
// Byte 45 of a connect request block: bit 0 two channels, bit 1 16-bit samples, bits 2-4 rate code.
std::uint8_t SoundFormatByte(int channels, int bitsPerSample, int sampleRate);

}  // namespace airhop
