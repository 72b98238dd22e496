// Cuts a TCP byte stream into whole session messages. A header or body that arrives in several
// pieces is gathered; several messages in one read come out one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/message/ovel_types.h"

namespace airhop {

class OvelStreamReader {
 public:
  // The largest body a projector sends is a block with 255 records (6678 bytes); anything bigger
  // is a broken stream, not a reason to buffer without end.
  static constexpr std::size_t kMaxBody = 8192 - kOvelHeaderSize;

  enum class Result { kMessage, kNeedMore, kBadHeader, kTooLarge };

  void Append(const std::uint8_t* data, std::size_t size) { buffer_.insert(buffer_.end(), data, data + size); }
  // The next whole message (its header and exactly data-size body bytes), kNeedMore while it is
  // incomplete. kBadHeader and kTooLarge leave the buffer as it is; the caller drops the stream or
  // calls Reset.
  Result Next(OVELHEADER* header, std::vector<std::uint8_t>* body);
  void Reset() { buffer_.clear(); }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace airhop
