// What the session script does with the result of a connection attempt: one rule per result code,
// with one column for a result before a session (the attempt did not connect, or a reconnect run
// failed) and one for a result after a session.
#pragma once

#include <cstdint>

namespace airhop {

// Result codes of a worker run (m_nResult).
enum : int {
  kResultCancelled = -1,
  kResultConnected = 0,
  kResultNotFound = 1,
  kResultTakeOverDeclined = 2,
  kResultPrepareFailed = 3,
  kResultConnectFailedA = 4,
  kResultConnectFailedB = 5,
  kResultNoWirelessAdapter = 6,
  kResultNoInterruption = 7,
  kResultSsidSwitchFailed = 8,
  kResultInterrupted = 9,
  kResultProjectorEnded = 10,
  kResultNetworkError = 11,
  kResultEngineError = 12,
  kResultProjectorInUse = 13,
  kResultNoFreeAddress = 14,
  kResultSsidChanged = 15,
  kResultNeedsNewerVersion = 16,
  kResultReconnectRequested = 17,
  kResultReconnectFailed = 18,
  // The Wayland desktop's screen cast was refused or cannot be had: nothing to show the projector.
  kResultScreenCastRefused = 19,
  kResultScreenCastFailed = 20,
};

enum class ResultAction {
  kUnknown,       // the code does not occur here: log "AH:Error unknown. [%d]" and end
  kEnterSession,  // connected: enter the session loop
  kNormalEnd,     // the session ended normally
  kEnd,           // end without a message
  kAsk,           // offer Reconnect or Cancel in the progress dialog with the message
  kBoxThenEnd,    // show the message in a box over the dialog, then end
  kReconnect,     // start the worker again at once in reconnect mode
};

struct ResultColumn {
  ResultAction action = ResultAction::kUnknown;
  const char* log = nullptr;  // the line logged first, or none
  int message = 0;
  std::uint32_t boxType = 0;  // for kBoxThenEnd: the icon of the box
  // For kBoxThenEnd: an English line under the message, for a cause that only this system has and
  // that no language file words (as the installer adds its details).
  const char* detail = nullptr;
};

struct ResultRule {
  int code;
  ResultColumn before;
  ResultColumn after;
  // On Reconnect the next attempt searches as the connected one did (m_nReConectedMode).
  bool sameModeBefore = false;
  bool sameModeAfter = false;
  // After a session: the audio markers are closed before anything else.
  bool closeAudioAfter = false;
  // Before a session: the manager's error is set to this first (0 none).
  int managerErrorBefore = 0;
};

// The rule of a code; a code without a rule acts as ResultAction::kUnknown in both columns.
const ResultRule* FindResultRule(int code);
// The column of a code, kUnknown when the table has none.
ResultColumn ResultColumnOf(int code, bool afterSession);

}  // namespace airhop
