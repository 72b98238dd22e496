/*
 * Takes whole messages off the front of the buffer that Append fills. Next turns away a bad header
 * or a body over kMaxBody before waiting for its bytes, and copies out and erases header plus body
 * only once all of it is buffered, so any bytes after it stay for the next call.
 */
#include "session/message/ovel_stream_reader.h"

#include <cstring>

#include "session/message/ovel_command.h"

namespace airhop {

OvelStreamReader::Result OvelStreamReader::Next(OVELHEADER* header, std::vector<std::uint8_t>* body) {
  if (buffer_.size() < kOvelHeaderSize) return Result::kNeedMore;
  OVELHEADER h;
  std::memcpy(&h, buffer_.data(), sizeof(h));
  if (COvelCommand::CheckHeader(h) < 0) return Result::kBadHeader;
  if (h.dataSize > kMaxBody) return Result::kTooLarge;
  // Both terms are small here, so the sum cannot wrap.
  const std::size_t total = kOvelHeaderSize + static_cast<std::size_t>(h.dataSize);
  if (buffer_.size() < total) return Result::kNeedMore;
  *header = h;
  body->assign(buffer_.begin() + kOvelHeaderSize, buffer_.begin() + static_cast<std::ptrdiff_t>(total));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
  return Result::kMessage;
}

}  // namespace airhop
