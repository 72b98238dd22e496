// One projector of the session: its image and sound connections to port 3621, the image send thread
// and, when sound goes to it, the audio send thread.
//
// Hand-over from the producers (the display's delivery for images, the audio thread for sound) is by
// a frame pointer and a pair of auto-reset events per stream: the producer writes the pointer only
// after the consumer signalled ready (image) or free (audio), then signals data. A send thread
// sleeps on its data and its stop event at once, so an idle stream costs no wake-ups.
//
// A frame is finished, and the projector ready for the next one, once the link has nearly taken it:
// the image socket holds at most a low-water mark of unsent bytes (rvc_socket.h), so the picture
// thread captures the newest screen instead of queueing older ones behind a slow link. The display's
// projectors still advance together: on a display shown by a projector on a slow link and one on a
// fast link, the slow one sets the pace of both, and neither queues pictures.
//
// A write that fails or times out ends this projector's stream: the error goes to the controller
// once, and the thread writes nothing more (it still signals ready, so the display's other
// projectors keep their pace).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/stream/audio_frame_target.h"
#include "engine/stream/out_frame.h"
#include "engine/stream/rvc_socket.h"
#include "platform/core/event.h"

namespace airhop {

class CCapability;

// What the controller gives a projector for its connect.
struct ProjectorConnectOptions {
  bool singleProjector = true;
  int audioTestEnable = 0;  // [AUDIO_TEST] audioenable
  int audioTestSend = 1;    // [AUDIO_TEST] audiosend
  bool hasDebugIni = false;
  int byteDivideSendRectDataSize = -1;  // from the debug file when it exists (-1: the default)
  int msecDivideSendRectSleep = 0;
  std::uint32_t sendTimeoutMs = kDefaultSendTimeoutMs;
  std::uint16_t port = kStreamPort;
};

// How a projector reaches the controller, from its send threads.
struct ProjectorHooks {
  std::function<void()> onImageThreadStarted;                 // status 2
  std::function<void(int code, platform::Event& stop)> onError;  // may wait on `stop`
};

class CProjector : public AudioFrameTarget {
 public:
  static constexpr std::uint32_t kThreadWaitMs = 10000;
  static constexpr std::uint32_t kQuickThreadWaitMs = 1000;
  static constexpr int kDivideDefaultType = 8;
  static constexpr int kDivideDefaultSize = 8192;

  CProjector();
  ~CProjector() override;
  CProjector(const CProjector&) = delete;
  CProjector& operator=(const CProjector&) = delete;

  int Init(int type, std::uint32_t projectorAddress, std::uint32_t adapterAddress, int depth, int width, int height,
           int connectType, const std::string& driveName);
  void SetCapability(const CCapability* capability) { m_pCapability = capability; }
  void SetHooks(ProjectorHooks hooks) { hooks_ = std::move(hooks); }
  int Connect(const ProjectorConnectOptions& options);
  // Stops the send threads: waits for each (1 s for the image thread when quick, else 10 s), then
  // shuts the sockets down so that a write blocked in the kernel returns, and joins the thread.
  void Disconnect(bool quick);
  // Closes both sockets.
  void Close();

  void SetPause(bool on);
  void SetStop(bool on);
  void SetPresentation(bool on);
  bool GetPause() const { return m_bPause.load(); }
  bool GetStop() const { return m_bStop.load(); }
  bool GetPresentation() const { return m_bPresentation.load(); }
  bool GetChanged() const { return m_bChanged.load(); }
  void SetChanged(bool on) { m_bChanged.store(on); }

  // Per-projector delivery state, used by the display's delivery only.
  bool m_bWaitingFramePending = false;
  bool m_bOneMoreFrame = false;

  void SetTransferMode(int mode) { m_nTransferMode.store(mode); }
  int GetTransferMode() const { return m_nTransferMode.load(); }
  int GetByteDivideSendRectDataSize() const { return m_nByteDivide; }

  // Image hand-over: the delivery waits for ImageReady, then PutImage (nullptr: nothing to write,
  // and the projector is ready again at once).
  platform::Event& ImageReady() { return m_hImageReady; }
  void PutImage(const OutFrame* frame);
  // Audio hand-over, for the audio thread: wait for AudioFree, then PutAudio.
  platform::Event& AudioFree() override { return m_hAudioFree; }
  void PutAudio(const std::uint8_t* data, std::size_t size) override;

  bool HasAudio() const { return m_bAudio; }
  bool IsStreamEnded() const { return m_bStreamEnded.load(); }
  int GetLastWriteMs() const { return m_nLastWriteMs.load(); }
  // Bytes written to the image connection so far (frame headers included).
  std::uint64_t GetImageBytesWritten() const { return m_nImageBytes.load(); }
  // Bytes the image connection holds that the link has not taken yet (-1 when it is closed).
  long GetImageUnsentBytes() const { return m_socket.ImageUnsentBytes(); }
  std::uint32_t GetProjectorAddress() const { return m_dwProjectorAddress; }
  std::uint32_t GetAdapterAddress() const { return m_dwAdapterAddress; }
  int GetType() const { return m_nType; }
  const CCapability* GetCapability() const { return m_pCapability; }
  bool IsImageThreadRunning() const { return image_thread_.joinable(); }
  // The kernel thread id of the image send thread (0 before it runs), for its priority.
  int GetImageThreadId() const { return m_nImageTid.load(); }

 private:
  void ImageThread();
  void AudioThread();
  void WriteFrame(const OutFrame& frame);
  // Waits until the link has nearly taken what was written (or the stop request comes).
  void WaitFrameTaken();
  bool Write(const void* data, std::size_t size);
  void EndStream(int code);
  void StopThread(std::thread& thread, platform::Event& stop, platform::Event& ended, std::uint32_t waitMs);

  int m_nType = 0;
  std::uint32_t m_dwProjectorAddress = 0;
  std::uint32_t m_dwAdapterAddress = 0;
  std::string m_strDriveName;
  int m_nConnectType = 0;
  int m_nDepth = 0, m_nWidth = 0, m_nHeight = 0;
  const CCapability* m_pCapability = nullptr;
  ProjectorHooks hooks_;

  CRVCSocket m_socket;
  const OutFrame* m_pImageFrame = nullptr;
  const std::uint8_t* m_pAudioFrame = nullptr;
  std::size_t m_nAudioFrameSize = 0;
  std::uint8_t m_header[kFrameHeaderSize] = {};

  platform::Event m_hImageReady{platform::Event::Reset::kAuto};
  platform::Event m_hImageData{platform::Event::Reset::kAuto};
  platform::Event m_hAudioFree{platform::Event::Reset::kAuto};
  platform::Event m_hAudioData{platform::Event::Reset::kAuto};
  platform::Event m_hImageStop{platform::Event::Reset::kManual};
  platform::Event m_hAudioStop{platform::Event::Reset::kManual};
  platform::Event m_hImageEnded{platform::Event::Reset::kManual};
  platform::Event m_hAudioEnded{platform::Event::Reset::kManual};
  std::thread image_thread_;
  std::thread audio_thread_;
  std::atomic<int> m_nImageTid{0};

  std::atomic<bool> m_bChanged{false};
  std::atomic<bool> m_bPause{false};
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bPresentation{false};
  std::atomic<bool> m_bStreamEnded{false};
  std::atomic<int> m_nLastWriteMs{0};
  std::atomic<std::uint64_t> m_nImageBytes{0};
  std::atomic<int> m_nTransferMode{0};
  bool m_bAudio = false;
  int m_nAudioSend = 1;
  int m_nByteDivide = 0;
  int m_nMsecDivideSleep = 0;
};

}  // namespace airhop
