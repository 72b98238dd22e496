// Feeds arbitrary bytes, in pieces of varying size, through the stream reader and fills a message
// from every whole message found, with the diagnostics channel on so that the dump runs too.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/log/log_channels.h"
#include "session/message/ovel_command.h"
#include "session/message/ovel_stream_reader.h"
#include "tests/support/own_folder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The diagnostics channel's ring below a root of this process's own.
  static const airhop::testing::OwnFolder root("airhop-ovel-receive-fuzz");
  ::setenv("AIRHOP_SYSROOT", root.path().c_str(), 1);
  airhop::logs::RvcPrjManag().Enable(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, so that headers and bodies get split at every point.
  const std::size_t piece = 1 + data[0] % 64;
  airhop::OvelStreamReader reader;
  airhop::COvelCommand message;
  airhop::OVELHEADER header;
  std::vector<std::uint8_t> body;
  for (std::size_t pos = 1; pos < size; pos += piece) {
    reader.Append(data + pos, std::min(piece, size - pos));
    for (;;) {
      auto result = reader.Next(&header, &body);
      if (result == airhop::OvelStreamReader::Result::kMessage) {
        message.Recv(header, body.data(), body.size());
        continue;
      }
      if (result != airhop::OvelStreamReader::Result::kNeedMore) reader.Reset();
      break;
    }
  }
  // A body handed over shorter than its header says must be read only as far as it goes.
  if (size >= airhop::kOvelHeaderSize) {
    std::memcpy(&header, data, sizeof(header));
    std::vector<std::uint8_t> rest(data + airhop::kOvelHeaderSize, data + size);
    message.Recv(header, rest.data(), rest.size());
  }
  return 0;
}
