/*
 * Runs one projector's connection and its send threads. Connect opens the sockets and starts the
 * image thread, plus the audio thread when sound goes to this projector. PutImage and PutAudio
 * hand a frame over by pointer and an auto-reset data event, and each thread signals ready or free
 * again once that frame is done. The image thread writes a frame either as its chunks or behind a
 * 20-byte header, then waits until the link has nearly taken it. The first failed write ends the
 * stream through EndStream, after which Write refuses everything. The destructor stops the threads
 * with Disconnect before Close disconnects the sockets.
 */
#include "engine/stream/projector.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/capability/capability.h"
#include "common/log/log_channels.h"
#include "engine/timing/clock.h"

namespace airhop {

// The length goes big-endian into the last four bytes: a 17-byte frame gives 0, 0, 0, 17 there,
// which is what the test reads at byte 19.
void BuildFrameHeader(std::uint8_t out[kFrameHeaderSize], std::uint32_t adapterAddress, std::uint32_t length) {
  std::memcpy(out, "TRRD0600", 8);
  std::memcpy(out + 8, &adapterAddress, 4);  // already in network order
  std::memset(out + 12, 0, 4);
  out[16] = static_cast<std::uint8_t>(length >> 24);
  out[17] = static_cast<std::uint8_t>(length >> 16);
  out[18] = static_cast<std::uint8_t>(length >> 8);
  out[19] = static_cast<std::uint8_t>(length);
}

CProjector::CProjector() = default;

CProjector::~CProjector() {
  Disconnect(true);
  Close();
}

int CProjector::Init(int type, std::uint32_t projectorAddress, std::uint32_t adapterAddress, int depth, int width,
                     int height, int connectType, const std::string& driveName) {
  m_nType = type;
  m_dwProjectorAddress = projectorAddress;
  m_dwAdapterAddress = adapterAddress;
  m_nDepth = depth;
  m_nWidth = width;
  m_nHeight = height;
  m_nConnectType = connectType;
  m_strDriveName = driveName.substr(0, 16);
  // A projector set up again starts playing, with no change pending and no delivery flags left
  // over.
  m_bPause = m_bStop = m_bPresentation = m_bChanged = false;
  m_bWaitingFramePending = m_bOneMoreFrame = false;
  // The header is built with length 0 here; WriteFrame rebuilds it for each frame.
  BuildFrameHeader(m_header, adapterAddress, 0);
  return 1;
}

void CProjector::SetPause(bool on) {
  logs::RvcGlobal().Print("Pause:%d", on ? 1 : 0);
  // exchange returns the old value, so the changed flag is raised only when the state really
  // flips; a repeated SetPause(true) raises nothing.
  if (m_bPause.exchange(on) != on) m_bChanged.store(true);
}

void CProjector::SetStop(bool on) {
  logs::RvcGlobal().Print("Stop:%d", on ? 1 : 0);
  if (m_bStop.exchange(on) != on) m_bChanged.store(true);
}

void CProjector::SetPresentation(bool on) {
  logs::RvcGlobal().Print("Presentation:%d", on ? 1 : 0);
  if (m_bPresentation.exchange(on) != on) m_bChanged.store(true);
}

int CProjector::Connect(const ProjectorConnectOptions& options) {
  CLogChannel& log = logs::RvcGlobal();
  // The byte divide defaults to 8192 only for a single projector of type 8. The debug settings
  // override it: a negative size keeps that default, and a sleep of zero or less means none.
  const int divideDefault = options.singleProjector && m_nType == kDivideDefaultType ? kDivideDefaultSize : 0;
  m_nByteDivide = divideDefault;
  m_nMsecDivideSleep = 0;
  if (options.hasDebugIni) {
    m_nByteDivide = options.byteDivideSendRectDataSize >= 0 ? options.byteDivideSendRectDataSize : divideDefault;
    m_nMsecDivideSleep = options.msecDivideSendRectSleep > 0 ? options.msecDivideSendRectSleep : 0;
  }
  log.Print("ByteDivideSendRectDataSize:%d, MsecDivideSendRectSleep:%d\n", m_nByteDivide, m_nMsecDivideSleep);
  m_nAudioSend = options.audioTestSend;
  // Without a capability, sound goes to a single projector only when the test setting forces it.
  m_bAudio = options.singleProjector &&
             (options.audioTestEnable != 0 ||
              (m_pCapability && m_pCapability->isSupportAudioSending() && m_pCapability->isSupportAudioRAW()));
  m_socket.SetSendTimeout(options.sendTimeoutMs);
  // A failed connect starts no thread and returns 0.
  if (!m_socket.ConnectAll(m_dwProjectorAddress, m_dwAdapterAddress, options.port, m_bAudio)) return 0;
  // Clearing the ended flag and the stop and ended events first keeps what a previous connection
  // left behind from stopping the new threads at once.
  m_bStreamEnded = false;
  if (m_bAudio) {
    m_hAudioStop.ResetEvent();
    m_hAudioEnded.ResetEvent();
    audio_thread_ = std::thread(&CProjector::AudioThread, this);
  }
  m_hImageStop.ResetEvent();
  m_hImageEnded.ResetEvent();
  m_nLastWriteMs = 0;
  image_thread_ = std::thread(&CProjector::ImageThread, this);
  return 1;
}

void CProjector::PutImage(const OutFrame* frame) {
  if (frame == nullptr || frame->total == 0) {
    // Nothing to write: the send thread, idle since it offered ready, would only note a write of
    // 0 ms and offer ready again. Done here, so that a still screen does not wake it every cycle.
    m_nLastWriteMs.store(0);
    m_hImageReady.Set();
    return;
  }
  // The pointer is stored before the data event is set, so the woken thread reads this frame.
  m_pImageFrame = frame;
  m_hImageData.Set();
}

void CProjector::PutAudio(const std::uint8_t* data, std::size_t size) {
  m_pAudioFrame = data;
  m_nAudioFrameSize = size;
  m_hAudioData.Set();
}

void CProjector::EndStream(int code) {
  // exchange lets only the first failure, from either thread, log and reach onError.
  if (m_bStreamEnded.exchange(true)) return;
  logs::RvcGlobal().Print("CProjector: stream ended (%d)", code);
  if (hooks_.onError) hooks_.onError(code, m_hImageStop);
}

bool CProjector::Write(const void* data, std::size_t size) {
  if (m_bStreamEnded.load()) return false;
  int error = 0;
  if (m_socket.Send(data, size, &error) == CRVCSocket::SendResult::kOk) {
    m_nImageBytes.fetch_add(size);
    return true;
  }
  // A frame cut short leaves the projector unable to find the next one: nothing more is written.
  EndStream(error);
  return false;
}

void CProjector::WriteFrame(const OutFrame& frame) {
  // Transfer mode 1 writes the chunks without a header and skips empty ones. A following one-byte
  // chunk is joined to the one before, so chunks of 500 and 1 bytes become one write of 501 bytes.
  // This relies on the chunks being contiguous.
  if (m_nTransferMode.load() == 1) {
    for (std::size_t i = 0; i < frame.chunks.size(); ++i) {
      std::size_t length = frame.chunks[i].length;
      // The one-byte end marker follows the last rectangle in the block: one write for both.
      const bool joinNext = i + 1 < frame.chunks.size() && frame.chunks[i + 1].length == 1;
      if (joinNext) length += 1;
      if (length > 0 && !Write(frame.chunks[i].start, length)) return;
      if (joinNext) ++i;
    }
    return;
  }
  BuildFrameHeader(m_header, m_dwAdapterAddress, static_cast<std::uint32_t>(frame.total));
  if (!Write(m_header, kFrameHeaderSize)) return;
  // With a divide of 8192, a 20000-byte body goes out as 8192, 8192 and 3616 bytes. The sleep
  // after each piece ends the frame when the stop event is set during it.
  if (m_nByteDivide > 0) {
    for (std::size_t done = 0; done < frame.total;) {
      const std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(m_nByteDivide), frame.total - done);
      if (!Write(frame.data + done, piece)) return;
      done += piece;
      if (m_nMsecDivideSleep > 0 && m_hImageStop.Wait(static_cast<std::uint32_t>(m_nMsecDivideSleep))) return;
    }
    return;
  }
  // A failure here has already ended the stream inside Write, so the result needs no check.
  Write(frame.data, frame.total);
}

void CProjector::WaitFrameTaken() {
  if (m_bStreamEnded.load()) return;
  int error = 0;
  // A failed wait for the link ends the stream just as a failed write does.
  if (m_socket.WaitImageTaken(m_hImageStop, &error) != CRVCSocket::SendResult::kOk) EndStream(error);
}

void CProjector::ImageThread() {
  m_nImageTid.store(static_cast<int>(::syscall(SYS_gettid)));
  if (hooks_.onImageThreadStarted) hooks_.onImageThreadStarted();
  // Data is cleared before ready is offered: the other order would drop a frame handed over in
  // between, and the display would wait for this projector for ever.
  m_hImageData.ResetEvent();
  m_hImageReady.Set();
  // Sleeps until a frame is handed over or the stop request comes; the stop request wins when both
  // are there.
  while (platform::Event::WaitAny({&m_hImageStop, &m_hImageData}) == 1) {
    const std::int64_t start = ClockMilliseconds();
    const OutFrame* frame = m_pImageFrame;
    // An empty frame or an ended stream skips the write, but the time is still noted and ready is
    // still set, so the display never waits on this projector.
    if (frame && frame->total > 0 && !m_bStreamEnded.load()) {
      WriteFrame(*frame);
      WaitFrameTaken();
    }
    // This time includes the wait for the link to take the frame.
    m_nLastWriteMs.store(static_cast<int>(ClockMilliseconds() - start));
    m_hImageReady.Set();
  }
  m_hImageEnded.Set();
}

void CProjector::AudioThread() {
  CLogChannel& log = logs::RvcAudioP();
  pthread_setname_np(pthread_self(), "AudioSend");
  m_hAudioData.ResetEvent();
  m_hAudioFree.Set();
  while (platform::Event::WaitAny({&m_hAudioStop, &m_hAudioData}) == 1) {
    const std::int64_t t = ClockMilliseconds();
    log.Print(",SEND,FRAMESTRT,%lld", static_cast<long long>(t));
    // A handed-over sound buffer is dropped unless sending is enabled and the projector is neither
    // paused, stopped nor presenting. Free is signalled either way.
    if (m_nAudioSend == 1 && m_pAudioFrame && !m_bPause.load() && !m_bStop.load() && !m_bPresentation.load() &&
        m_nAudioFrameSize > 0 && !m_bStreamEnded.load()) {
      log.Print(",SEND,DATAREADY,%lld", static_cast<long long>(ClockMilliseconds()));
      log.Print(",SEND,WRITE,%lld", static_cast<long long>(ClockMilliseconds()));
      int error = 0;
      if (m_socket.SendAudio(m_pAudioFrame, m_nAudioFrameSize, &error) != CRVCSocket::SendResult::kOk)
        EndStream(error);
      log.Print(",SEND,WRITEEND,%lld", static_cast<long long>(ClockMilliseconds()));
    }
    log.Print(",SEND,FRAMEEND,%lld", static_cast<long long>(ClockMilliseconds()));
    m_hAudioFree.Set();
  }
  m_hAudioEnded.Set();
}

void CProjector::StopThread(std::thread& thread, platform::Event& stop, platform::Event& ended,
                            std::uint32_t waitMs) {
  // A thread that was never started, or was already joined, is left alone.
  if (!thread.joinable()) return;
  stop.Set();
  if (!ended.Wait(waitMs)) {
    // Blocked in a write: shutting the sockets down makes the write return.
    logs::RvcGlobal().Print("CProjector: send thread did not end in %u ms, shutting the sockets down", waitMs);
    m_socket.Shutdown();
  }
  thread.join();
}

void CProjector::Disconnect(bool quick) {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("Disconnect 1 !!!\n");
  // The audio thread always gets the full 10 s; only the image thread's wait shortens to 1 s when
  // quick.
  StopThread(audio_thread_, m_hAudioStop, m_hAudioEnded, kThreadWaitMs);
  log.Print("Disconnect 2 !!!\n");
  log.Print("Disconnect 3 !!!\n");
  StopThread(image_thread_, m_hImageStop, m_hImageEnded, quick ? kQuickThreadWaitMs : kThreadWaitMs);
  log.Print("Disconnect 4 !!!\n");
}

void CProjector::Close() {
  m_socket.Disconnect(CRVCSocket::Which::kImage);
  m_socket.Disconnect(CRVCSocket::Which::kAudio);
}

}  // namespace airhop
