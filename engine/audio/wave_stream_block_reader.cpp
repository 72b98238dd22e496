/*
 * Reads driver blocks either straight from the driver's control device or through the service. It
 * also switches the PC's playback to the projector's device and back. Open picks the path and
 * creates the backends; the block calls then use the device when direct and the service otherwise.
 * The switch uses the preferred-playback object below Vista and the service from Vista on, and
 * m_bIsRecovery records a switch that happened so only that one is undone.
 */
#include "engine/audio/wave_stream_block_reader.h"

#include <chrono>
#include <cstdio>

#include "common/log/log_channels.h"
#include "engine/audio/wave_format.h"

namespace airhop {
namespace {

constexpr std::uint32_t kIoctlBlockSize = 0x9C402402;
constexpr std::uint32_t kIoctlReadBlock = 0x9C402406;

}  // namespace

CWaveStreamBlockReader::CWaveStreamBlockReader(AudioReaderBackends backends) : backends_(std::move(backends)) {}

CWaveStreamBlockReader::~CWaveStreamBlockReader() {
  // The switch is undone before Close, because DisableAudio from Vista on needs the service that
  // Close releases.
  RecoveryAudioDriver();
  Close();
}

bool CWaveStreamBlockReader::Open(const std::string& path, bool direct) {
  CLogChannel& log = logs::RvcAudioP();
  m_strPath = path;
  m_bDirect = direct;
  m_bVista = backends_.vista;
  if (direct) {
    std::uint32_t error = 0;
    if (backends_.openDevice) m_device = backends_.openDevice(path, &error);
    // A device that fails to open is fatal only below Vista; from Vista on, Open goes on to the
    // service.
    if (!m_device) {
      std::printf("CreateFile failed! %u\n", static_cast<unsigned>(error));
      std::fflush(stdout);
      if (!m_bVista) return false;
    }
    // Direct below Vista needs no service at all.
    if (!m_bVista) return true;
  }
  m_service = backends_.createService ? backends_.createService() : nullptr;
  if (!m_service) {
    log.Print("CoCreateInstance error");
    log.Print("REGDB_E_CLASSNOTREG");
    return false;
  }
  int result = 0;
  if (!m_service->OpenAudio(path, &result)) {
    log.Print("openaudio fail1");
    m_service.reset();
    return false;
  }
  // The service answered but refused the open. It stays held, so Close still calls CloseAudio on
  // it.
  if (result != 1) {
    log.Print("openaudio fail2");
    return false;
  }
  log.Print("openaudio success");
  return true;
}

std::uint32_t CWaveStreamBlockReader::GetBlockSize() {
  if (m_bDirect) {
    if (!m_device) return 0;
    std::uint8_t out[4] = {};
    std::uint32_t returned = 0;
    // A reply other than 4 bytes counts as a failure, just like a failed call.
    if (!m_device->Control(kIoctlBlockSize, nullptr, 0, out, sizeof out, &returned) || returned != 4) {
      std::printf("Error in DeviceIoControl : : %u\n", static_cast<unsigned>(m_device->LastError()));
      logs::RvcAudioP().Print("GetBlockSize fail %x", static_cast<unsigned>(m_device->LastError()));
      return 0;
    }
    // The 4 reply bytes are read as a little-endian size.
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<std::uint32_t>(out[3]) << 24;
  }
  std::uint32_t size = 0;
  if (!m_service || !m_service->GetBlockSize(&size)) {
    // The service call gives no error code of its own, so a fixed one is logged.
    logs::RvcAudioP().Print("GetBlockSize fail %x", 0x80004005u);
    return 0;
  }
  return size;
}

std::uint32_t CWaveStreamBlockReader::ReadBlock(std::uint8_t* buffer) {
  if (m_bDirect) {
    if (!m_device) return 0;
    std::uint32_t returned = 0;
    // The capacity is kDriverBlockMaxSize, so `buffer` must hold 4096 bytes.
    if (!m_device->Control(kIoctlReadBlock, nullptr, 0, buffer, kDriverBlockMaxSize, &returned)) {
      std::printf("Error in DeviceIoControl : : %u\n", static_cast<unsigned>(m_device->LastError()));
      logs::RvcAudioP().Print("ReadBlock fail %x", static_cast<unsigned>(m_device->LastError()));
      return 0;
    }
    return returned;
  }
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t count = 0;
  if (!m_service || !m_service->ReadBlock(buffer, kDriverBlockMaxSize, &count)) {
    logs::RvcAudioP().Print("ReadBlock fail %x", 0x80004005u);
    return 0;
  }
  // Logs how long the service's read took.
  logs::RvcAudio().Print("AUDIO TIME:%d", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - start)
                                                               .count()));
  // Capped so callers never see more bytes than the buffer holds.
  return count > kDriverBlockMaxSize ? kDriverBlockMaxSize : count;
}

bool CWaveStreamBlockReader::EnableAudio() {
  CLogChannel& log = logs::RvcAudioP();
  if (!m_bVista) {
    // The switch object is created once and reused across calls.
    if (!m_preferred && backends_.preferredPlayback) m_preferred = backends_.preferredPlayback();
    std::string previous;
    if (!m_preferred || !m_preferred->SwitchTo(kProjectorDeviceName, &previous)) {
      log.Print("EnableAudio fail: no projector playback device");
      return false;
    }
    // A second switch while switched keeps the device to restore from the first one.
    if (!m_bIsRecovery) m_strRestoreDevice = previous;
    m_bIsRecovery = true;
    log.Print("EnableAudio success %d", 0);
    return true;
  }
  if (!m_service) {
    log.Print("EnableAudio fail: no service");
    return false;
  }
  int result = 0;
  if (!m_service->EnableAudio(&result)) {
    log.Print("EnableAudio fail %x", 0x80004005u);
    return false;
  }
  log.Print("EnableAudio success %d", result);
  // Only a result of 0 counts as switched; any other result leaves m_bIsRecovery as it was.
  if (result != 0) return false;
  m_bIsRecovery = true;
  return true;
}

bool CWaveStreamBlockReader::DisableAudio() {
  CLogChannel& log = logs::RvcAudioP();
  // With no switch made, there is nothing to undo, and this reports success.
  if (!m_bIsRecovery) return true;
  if (!m_bVista) {
    const bool ok = m_preferred && m_preferred->SwitchBack(kProjectorDeviceName, m_strRestoreDevice);
    log.Print(ok ? "DisableAudio success %d" : "DisableAudio fail %d", 0);
    // The flag is cleared even when the switch back fails, so neither RecoveryAudioDriver nor the
    // destructor retries it.
    m_bIsRecovery = false;
    return ok;
  }
  int result = 0;
  if (!m_service || !m_service->DisableAudio(&result)) {
    log.Print("DisableAudio fail %x", 0x80004005u);
    // The flag is cleared here too, so a failed restore is not attempted again.
    m_bIsRecovery = false;
    return false;
  }
  log.Print("DisableAudio success %d", result);
  m_bIsRecovery = false;
  return result == 0;
}

void CWaveStreamBlockReader::RecoveryAudioDriver() {
  // Acts only while a switch made by EnableAudio is still in place.
  if (m_bIsRecovery) DisableAudio();
}

void CWaveStreamBlockReader::Close() {
  // The device is released first. The service, if any, is closed and released, and one of three
  // outcomes is logged.
  m_device.reset();
  if (!m_service) return;
  int result = 0;
  const bool called = m_service->CloseAudio(&result);
  logs::RvcAudioP().Print(!called ? "close audio fail1" : result == 1 ? "close audio success" : "close audio fail2");
  m_service.reset();
}

}  // namespace airhop
