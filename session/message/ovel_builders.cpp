// The command blocks the PC sends: connect request, not-break request, break-into information and
// client control.
#include <algorithm>
#include <cstring>

#include "session/message/ovel_command.h"

namespace airhop {

namespace {

// Writes the connect fields into the existing block without clearing it, so bytes 1 to 3 and
// everything from byte 24 on keep what they held. Bytes 5 to 12 also stay as they were when no
// session key is given.
void FillConnectBlock(OVELCOMMAND* b, std::size_t records, bool encrypt, const char sessionKey[8],
                      std::uint32_t subnetMask, std::uint32_t gateway, bool aes, std::uint32_t intervalMs,
                      std::uint8_t options, std::uint8_t keepAliveMode) {
  b->bytes[0] = static_cast<std::uint8_t>(records);
  // The AES flag only counts when encryption is on: encrypt false with aes true still gives 0.
  b->bytes[4] = encrypt ? (aes ? 2 : 1) : 0;
  if (sessionKey != nullptr) std::memcpy(b->bytes + 5, sessionKey, 8);
  std::memcpy(b->bytes + 13, &subnetMask, 4);
  std::memcpy(b->bytes + 17, &gateway, 4);
  b->bytes[21] = keepAliveMode;
  // Whole seconds, rounded down and capped at 255: 1500 ms gives 1, 999 ms gives 0, and 300000 ms
  // gives 255.
  b->bytes[22] = static_cast<std::uint8_t>(std::min<std::uint32_t>(intervalMs / 1000, 255));
  b->bytes[23] = options;
}

}  // namespace

void COvelCommand::SetReqConnect(bool encrypt, const char sessionKey[8], std::uint32_t subnetMask,
                                 std::uint32_t gateway, bool aes, std::uint32_t keepAliveIntervalMs,
                                 std::uint8_t options, std::uint8_t keepAliveMode) {
  SetCommandID(e_cmd_reqconnect);
  // The record count is taken from the records added so far; Serialize rewrites byte 0 with the
  // count at send time.
  FillConnectBlock(&block_, records_.size(), encrypt, sessionKey, subnetMask, gateway, aes, keepAliveIntervalMs,
                   options, keepAliveMode);
  header_only_ = false;
}

void COvelCommand::SetNotBreak(bool encrypt, const char sessionKey[8], std::uint32_t subnetMask,
                               std::uint32_t gateway, bool aes, std::uint32_t keepAliveIntervalMs,
                               std::uint8_t options, std::uint8_t keepAliveMode) {
  // Order matters here. SetReqConnect sets its own command id, so the not-break id has to be set
  // after it; the block itself is identical.
  SetReqConnect(encrypt, sessionKey, subnetMask, gateway, aes, keepAliveIntervalMs, options, keepAliveMode);
  SetCommandID(e_cmd_notbreak);
}

int COvelCommand::SetBreakIntoInfo(std::uint32_t ownIp, int count, const std::uint32_t* addresses) {
  SetCommandID(e_cmd_breakintoinfo);
  // Zeroing the block drops the fields a previous builder left, such as a connect request's
  // session key.
  block_ = OVELCOMMAND{};
  // A null list or a negative count gives 0 addresses. Ten addresses give 8, written at bytes 12
  // to 43.
  const int kept = addresses == nullptr ? 0 : std::clamp(count, 0, 8);
  SetBlockU32(&block_, 4, static_cast<std::uint32_t>(kept));
  std::memcpy(block_.bytes + 8, &ownIp, 4);
  for (int i = 0; i < kept; ++i) std::memcpy(block_.bytes + 12 + 4 * i, &addresses[i], 4);
  header_only_ = false;
  return kept;
}

void COvelCommand::SetClientControl(std::uint32_t controlType, const std::uint8_t parameter[40]) {
  SetCommandID(e_cmd_clientcontrol);
  block_ = OVELCOMMAND{};
  SetBlockU32(&block_, 4, controlType);
  // The 40-byte parameter fills bytes 8 to 47; a null parameter leaves them zero after the reset.
  if (parameter != nullptr) std::memcpy(block_.bytes + 8, parameter, 40);
  header_only_ = false;
}

// Any depth other than 16 takes the 32-bit layout. Bytes 32 to 37 hold three 16-bit channel maxima
// and bytes 38 to 40 three shifts. With 16 bits these are 31, 63, 31 at shifts 11, 5, 0 (5, 6 and
// 5 bit channels); otherwise they are 255 each at shifts 0, 8, 16.
void SetReqConnectScreenFormat(OVELCOMMAND* b, std::uint16_t width, std::uint16_t height, int bitsPerPixel) {
  const bool is16 = bitsPerPixel == 16;
  SetBlockU16(b, 24, width);
  SetBlockU16(b, 26, height);
  b->bytes[28] = is16 ? 16 : 32;
  b->bytes[29] = is16 ? 16 : 32;
  b->bytes[30] = 0;
  b->bytes[31] = 1;
  SetBlockU16(b, 32, is16 ? 31 : 255);
  SetBlockU16(b, 34, is16 ? 63 : 255);
  SetBlockU16(b, 36, is16 ? 31 : 255);
  b->bytes[38] = is16 ? 11 : 0;
  b->bytes[39] = is16 ? 5 : 8;
  b->bytes[40] = is16 ? 0 : 16;
}

std::uint8_t SoundFormatByte(int channels, int bitsPerSample, int sampleRate) {
  static constexpr int kRates[] = {12000, 16000, 22050, 24000, 32000, 44100, 48000};
  int code = 0;
  for (int i = 0; i < 7; ++i) {
    // The rate code is the table index plus one; an unlisted rate such as 11025 keeps code 0.
    if (kRates[i] == sampleRate) code = i + 1;
  }
  // Example: 2 channels, 16 bits and 44100 (code 6) give 1 | 2 | 24 = 27.
  return static_cast<std::uint8_t>((channels == 2 ? 1 : 0) | (bitsPerSample == 16 ? 2 : 0) | (code << 2));
}

}  // namespace airhop
