// Messages, status bits, event payloads and time-outs shared by the session threads, the hub and
// their callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "session/message/ovel_command.h"

namespace airhop {

// Posted to the window of the sessions (wParam: an OvelEvent; lParam: see OvelEventPayload).
constexpr std::uint32_t WM_OV_NOTIFY = 0xBE4;
// Thread messages of a session thread.
constexpr std::uint32_t WM_OV_TERM_THREAD = 0xBE5;
constexpr std::uint32_t WM_OV_SOCKET_MESSAGE = 0xBE6;
// Posted to the window when the listener fails to accept a connection.
constexpr std::uint32_t WM_OV_ACCEPT_ERROR = 0xBE7;

enum : std::uint32_t {
  OVM_SOCK_MES_ID_CONNECT_TOPJ = 0,
  OVM_SOCK_MES_ID_ATTACH_FROMPJ = 1,
  OVM_SOCK_MES_ID_PROC_RCV_OVEL = 2,
  OVM_SOCK_MES_ID_PROC_SND_OVEL = 3,
  OVM_SOCK_MES_ID_RETRY_CONNECT = 4,
};

enum : std::uint32_t {
  OVST_ACTIVE = 0x1,
  OVST_RESTART_REQ = 0x2,
  OVST_RESTART_DONE = 0x4,
  OVST_CLOSED = 0x8,
  OVST_CONNECTED = 0x10,
  OVST_CLIENT_ERROR = 0x20,
  OVST_TCP_UP = 0x80,
  OVST_STOCK_RCV = 0x100,
  OVST_KA_WATCH = 0x200,
};

// KeepAliveMode of a session, as the projector's e_cmd_connected states it.
enum : std::uint8_t { kKeepAliveNone = 0, kKeepAliveBiDirectional = 1, kKeepAliveUniDirectional = 2 };

// What lParam of WM_OV_NOTIFY carries, by value (a session may be gone when the window reads it):
// - e_disconclient, e_interrupt, e_networkerr, e_disconclientOldVer: the projector's IPv4 address
//   (network order) that identifies the session;
// - e_resendfullscrid: the ResendID;
// - e_servercontrolstop, e_servercontrolplay: the projector's unique info, packed below.
inline std::intptr_t PackUniqueInfo(const UniqueInfo& info) {
  std::uint64_t v = 0;
  std::memcpy(&v, info.data(), info.size());
  return static_cast<std::intptr_t>(v);
}
inline UniqueInfo UnpackUniqueInfo(std::intptr_t packed) {
  UniqueInfo info{};
  std::uint64_t v = static_cast<std::uint64_t>(packed);
  std::memcpy(info.data(), &v, info.size());
  return info;
}

// Every time-out of the sessions and the hub, so that tests can shorten them.
struct SessionTimings {
  std::uint32_t initialKeepAliveIntervalMs = 10000;  // until the connect sequence sets it
  std::uint32_t noModeKeepAliveIntervalMs = 5000;    // keep-alive interval while no mode was agreed
  std::uint32_t keepAliveTimeoutMs = 10000;          // silence after which a watched session reports
  // The idle step runs when a keep-alive or the receive watch is due, a message or the socket woke
  // the thread, or another thread changed what it waits for; a step whose work is still due after
  // it ran (a keep-alive datagram that could not go out) runs again after this pause.
  std::uint32_t idleRetryMs = 5;
  std::uint32_t sendRetryWaitMs = 200;               // between failed sends of one queue drain
  // The hub.
  std::uint32_t acceptPauseMs = 100;  // the listener rests this long when it is out of files
  std::uint32_t serverStartWaitStepMs = 100;
  std::uint32_t serverStartWaitSteps = 2000;
  std::uint32_t restartCheckStepMs = 20;
  std::uint32_t restartCheckSteps = 124;
  std::uint32_t listenerEndWaitMs = 10000;
};

}  // namespace airhop
