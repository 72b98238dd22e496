// The engine's side of the channel to the compressor program KVP_RVCMP (layout in
// compress_channel.h): it starts the program, hands it one block at a time through the source area,
// and takes the LZO result from the destination area, which the encoders also use as scratch memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "engine/compressor/compress_channel.h"
#include "platform/core/shared_memory.h"

namespace airhop {

// Both areas are 8 x max(3145728, the largest 4 x width x height over the displays) bytes.
std::size_t CompressAreaSize(std::uint64_t largestWidth, std::uint64_t largestHeight);

class CCompressProcess {
 public:
  // Every wait of the channel is `waits` polls of `step_ms` (about 10 seconds); tests shorten them.
  struct Timeouts {
    std::uint32_t step_ms = 100;
    int waits = 101;
  };

  CCompressProcess() = default;
  ~CCompressProcess();
  CCompressProcess(const CCompressProcess&) = delete;
  CCompressProcess& operator=(const CCompressProcess&) = delete;

  // The folder that holds KVP_RVCMP; by default the folder of the running program.
  void SetProgramFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  void SetTimeouts(Timeouts t) { timeouts_ = t; }

  // Restarts the compressor with areas of the given sizes. 1 when it runs and reported ready, else 0.
  int Init(std::size_t sourceSize, std::size_t destinationSize);
  // The rate at which the link of the picture about to be encoded took recent pictures while it held
  // them back, in bytes per millisecond; 0 while the link keeps up. It goes with every request that
  // follows; the compressor searches harder while it is not 0.
  void SetLinkRate(std::uint32_t bytesPerMs) { link_rate_ = bytesPerMs; }
  // Until when the link still takes the frame before the picture about to be encoded (the epoch:
  // it is done): requests before then tell the compressor that its time overlaps the link's.
  void SetBesideFrameUntil(std::chrono::steady_clock::time_point until) { beside_until_ = until; }
  // Compresses the first `sourceLength` bytes of the source area into the destination area.
  // 1 and the compressed length, or 0 (no answer, a failed compression, or a compressor that died).
  int Compress(std::size_t sourceLength, std::size_t* compressedLength);
  // Ends the compressor (terminating it when it does not end on request) and frees everything. 1.
  int Release();

  std::uint8_t* LinearMemory() const { return m_pRVCMPMEM_SRC_MapAddr.data(); }        // source area
  std::uint8_t* TranslationMemory() const { return m_pRVCMPMEM_DST_MapAddr.data(); }  // destination area
  std::size_t SourceSize() const { return m_pRVCMPMEM_SRC_MapAddr.size(); }
  std::size_t DestinationSize() const { return m_pRVCMPMEM_DST_MapAddr.size(); }
  // True while a compressor process that this object started is alive.
  bool IsRunning();

 private:
  bool ProcessEnded();  // reaps the process when it ended
  std::filesystem::path ProgramPath() const;

  compressor::SharedEvent m_hLZOEvent;
  compressor::SharedEvent m_hRVCEvent;
  pid_t pid_ = -1;
  // The three mappings, each with its view.
  platform::SharedMemory m_pRVCMPMEMINFO;
  platform::SharedMemory m_pRVCMPMEM_SRC_MapAddr;
  platform::SharedMemory m_pRVCMPMEM_DST_MapAddr;
  std::uint16_t sequence_ = 0;
  std::uint32_t link_rate_ = 0;
  std::chrono::steady_clock::time_point beside_until_{};
  std::filesystem::path folder_;
  Timeouts timeouts_;
};

}  // namespace airhop
