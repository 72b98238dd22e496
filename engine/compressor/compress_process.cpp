/*
 * Runs the compressor as a child process and drives one request at a time through shared memory.
 * Init must come first: it restarts from a released state, creates both events, maps the info
 * block and the two areas, writes their sizes, spawns the program and waits for its ready event.
 * Compress writes a tagged request, sets the request event and waits for an answer carrying the
 * same tag. Release asks the child to stop, kills it if it lingers, and closes every mapping and
 * event; the destructor calls it, and repeated calls are harmless.
 */
#include "engine/compressor/compress_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "common/log/log_channels.h"

extern char** environ;

namespace airhop {

using compressor::Field;

// The math is in 64 bits before the cast. For 1920 x 1080: 4 x 1920 x 1080 = 8294400, which is
// above 3145728, so the result is 8 x 8294400 = 66355200. For 800 x 600 the product 1920000 is
// below the floor, so the result is 8 x 3145728 = 25165824.
std::size_t CompressAreaSize(std::uint64_t largestWidth, std::uint64_t largestHeight) {
  return static_cast<std::size_t>(8 * std::max<std::uint64_t>(3145728, 4 * largestWidth * largestHeight));
}

CCompressProcess::~CCompressProcess() { Release(); }

// If read_symlink fails it yields an empty path, so the result is the bare program name, resolved
// against the working directory.
std::filesystem::path CCompressProcess::ProgramPath() const {
  std::filesystem::path folder = folder_;
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  }
  return folder / compressor::kProgramName;
}

int CCompressProcess::Init(std::size_t sourceSize, std::size_t destinationSize) {
  Release();
  CLogChannel& log = logs::RvcGlobal();
  // A nonzero error_code counts as true. If the first Create fails, the second is never attempted;
  // whatever is already open stays until the next Release.
  if (m_hLZOEvent.Create(compressor::kReadyEventName) || m_hRVCEvent.Create(compressor::kRequestEventName)) {
    log.Print("    Error CreateEvent() LastError=%d", errno);
    return 0;
  }
  log.Print("CCompressProcess::Init()");

  if (std::error_code ec = m_pRVCMPMEMINFO.Open(compressor::kInfoName, compressor::kInfoSize)) {
    log.Print("    Error CreateFileMapping()A %s LastError=%d", compressor::kInfoName, ec.value());
    return 0;
  }
  // The sizes travel in 32-bit fields.
  if (sourceSize > UINT32_MAX || destinationSize > UINT32_MAX) {
    log.Print("    Error CreateFileMapping()B %s LastError=%d", compressor::kSourceName, EINVAL);
    return 0;
  }
  // The sizes and a cleared stop flag are written before the child exists, so it finds them as
  // soon as it opens the block.
  Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffSourceSize).store(static_cast<std::uint32_t>(sourceSize));
  Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffDestinationSize).store(static_cast<std::uint32_t>(destinationSize));
  Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffStop).store(0);
  if (std::error_code ec = m_pRVCMPMEM_SRC_MapAddr.Open(compressor::kSourceName, sourceSize)) {
    log.Print("    Error CreateFileMapping()B %s LastError=%d", compressor::kSourceName, ec.value());
    return 0;
  }
  if (std::error_code ec = m_pRVCMPMEM_DST_MapAddr.Open(compressor::kDestinationName, destinationSize)) {
    log.Print("    Error CreateFileMapping()C %s LastError=%d", compressor::kDestinationName, ec.value());
    return 0;
  }

  // An argument vector of the program alone; the mappings and events are close-on-exec, so the
  // compressor reaches them only by name, as its own user.
  const std::string path = ProgramPath().string();
  log.Print("    CreateProcess() %s", path.c_str());
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // POSIX_SPAWN_SETSIGMASK with an empty set keeps the child from inheriting signals blocked in
  // the engine's calling thread.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    log.Print("    Error CreateProcess() %s LastError=%d", path.c_str(), rc);
    return 0;
  }
  pid_ = pid;

  // This waits at most waits x step_ms. A child that exits ends the wait early. Both events are
  // cleared on success, so that no earlier set is taken for a request or an answer.
  for (int i = 0; i < timeouts_.waits; ++i) {
    if (m_hLZOEvent.Wait(timeouts_.step_ms)) {
      log.Print("    Process processing completion %s", path.c_str());
      m_hLZOEvent.Reset();
      m_hRVCEvent.Reset();
      return 1;
    }
    if (ProcessEnded()) break;  // nothing will answer: no need to wait out the time
  }
  log.Print("    Error Time out Process processing completion LastError=%d", ETIMEDOUT);
  return 0;
}

int CCompressProcess::Compress(std::size_t sourceLength, std::size_t* compressedLength) {
  if (!m_pRVCMPMEMINFO.is_open() || !m_pRVCMPMEM_SRC_MapAddr.is_open() || pid_ < 0) return 0;
  if (sourceLength > m_pRVCMPMEM_SRC_MapAddr.size()) return 0;
  if (ProcessEnded()) {
    logs::RvcGlobal().Print("CCompressProcess::Compress() compressor ended");
    return 0;
  }

  // A set answer event here belongs to a request that timed out; the tag check below skips any such
  // answer that is still on its way.
  m_hLZOEvent.Reset();
  // The counter wraps from 65535 to 0, and 0 is skipped, so every tag lies in 1..65535.
  if (++sequence_ == 0) sequence_ = 1;
  const std::uint16_t tag = sequence_;
  m_hRVCEvent.Reset();
  Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffSourceLength).store(static_cast<std::uint32_t>(sourceLength), std::memory_order_relaxed);
  Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffLinkRate).store(link_rate_, std::memory_order_relaxed);
  Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffBesideFrame).store(std::chrono::steady_clock::now() < beside_until_ ? 1 : 0, std::memory_order_relaxed);
  // The tag is stored last, with release order, so it publishes the relaxed stores above before
  // the event is set.
  Field<std::uint16_t>(m_pRVCMPMEMINFO.data(), compressor::kOffRequestTag).store(tag, std::memory_order_release);
  m_hRVCEvent.Set();

  for (int i = 0; i < timeouts_.waits; ++i) {
    if (m_hLZOEvent.Wait(timeouts_.step_ms)) {
      if (Field<std::uint16_t>(m_pRVCMPMEMINFO.data(), compressor::kOffAnswerTag).load(std::memory_order_acquire) != tag) {
        logs::RvcGlobal().Print("CCompressProcess::Compress() stale answer skipped");
        // A skipped stale answer still uses up one of the waits.
        continue;
      }
      const std::uint32_t flag = Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffResultFlag).load(std::memory_order_relaxed);
      const std::uint32_t length = Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffResultLength).load(std::memory_order_relaxed);
      // A length beyond the destination area is refused, so a caller never reads past the mapping.
      if (flag == 0 || length > m_pRVCMPMEM_DST_MapAddr.size()) return 0;
      if (compressedLength != nullptr) *compressedLength = length;
      return 1;
    }
    if (ProcessEnded()) {
      logs::RvcGlobal().Print("CCompressProcess::Compress() compressor ended");
      return 0;
    }
  }
  return 0;
}

bool CCompressProcess::ProcessEnded() {
  if (pid_ < 0) return true;
  int status = 0;
  // Any nonzero result, whether a reaped child or an error such as the pid no longer being ours,
  // marks the process as gone.
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  pid_ = -1;  // reaped (or not ours any more)
  return true;
}

bool CCompressProcess::IsRunning() { return !ProcessEnded(); }

int CCompressProcess::Release() {
  CLogChannel& log = logs::RvcGlobal();
  log.Print("CCompressProcess::Release()");
  log.Print("    - LZO process end.");
  if (pid_ >= 0 && m_pRVCMPMEMINFO.is_open()) {
    Field<std::uint32_t>(m_pRVCMPMEMINFO.data(), compressor::kOffStop).store(1, std::memory_order_release);
    // Wakes the compressor, which sleeps until a request, to find the stop at once.
    if (m_hRVCEvent.is_open()) m_hRVCEvent.Set();
    bool ended = false;
    for (int i = 0; i < timeouts_.waits && !ended; ++i) {
      ended = ProcessEnded();
      if (!ended) usleep(timeouts_.step_ms * 1000);
    }
    // Checks once more after the final sleep, since that sleep is not followed by a check inside
    // the loop.
    if (!ended) ProcessEnded();
  }
  if (pid_ >= 0) {
    // A child still running after the polite stop is killed, then reaped with a blocking wait so
    // that no zombie remains.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (m_pRVCMPMEMINFO.is_open()) log.Print("    - UnmapViewOfFile(m_pRVCMPMEMINFO)");
  if (m_pRVCMPMEM_SRC_MapAddr.is_open()) log.Print("    - UnmapViewOfFile(m_pRVCMPMEM_SRC_MapAddr)");
  if (m_pRVCMPMEM_DST_MapAddr.is_open()) log.Print("    - UnmapViewOfFile(m_pRVCMPMEM_DST_MapAddr)");
  m_pRVCMPMEMINFO.Close();
  m_pRVCMPMEM_SRC_MapAddr.Close();
  m_pRVCMPMEM_DST_MapAddr.Close();
  if (m_hLZOEvent.is_open()) log.Print("    - CloseHandle(m_hLZOEvent)");
  if (m_hRVCEvent.is_open()) log.Print("    - CloseHandle(m_hRVCEvent)");
  m_hLZOEvent.Close();
  m_hRVCEvent.Close();
  sequence_ = 0;
  return 1;
}

}  // namespace airhop
