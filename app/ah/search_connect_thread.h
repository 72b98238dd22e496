// AHSearchConnectThread: the work of one connection attempt, on a thread of its own. It searches for
// the key's projectors on the current network (manual-start entries) or takes the wireless adapter
// over and switches it to the projector's network (fast-start entries), picks the projector, connects
// it through the projector manager, and then stays until the session ends or a reconnect is asked
// for. A run started while the dialog reconnects tries to connect the same projectors again.
//
// The worker touches no window: its display updates are posted to the progress dialog, and its
// questions (the adapter choice, message 51, the radio's state) are blocking calls into the GUI
// thread. Its result is left in CAHApp::m_nResult.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/faststart/fast_start_data.h"

namespace airhop {

class CAHApp;
struct ProjectorView;

int AHSearchConnectThread(CAHApp& app);

class SearchConnectWorker {
 public:
  explicit SearchConnectWorker(CAHApp& app);
  int Run();

 private:
  enum class Outcome { kConnect, kNotFound, kEnd };

  bool Cancelled() const;
  // Ends the run with `result`.
  Outcome Fail(int result);
  bool Stop(int result);  // the same for the connect steps
  Outcome Attempt();
  Outcome ManualStart(bool* found);
  Outcome FastStart();
  bool TakeOverAdapter();
  void SetUpAddress(int network);
  int CountAnswered();
  // The connect steps with the chosen projector; false when the run ended.
  bool Connect();
  void SendParameters();
  void ConnectedWait();
  void Reconnect();
  bool Pause(std::uint32_t ms);
  std::string Text(int id, const std::string& name) const;

  CAHApp& app_;
  std::vector<FastStartEntry> fast_;    // the key's fast-start entries (the worker's own copies)
  std::vector<FastStartEntry> manual_;  // and its manual-start entries
  int display_ = 0;
  int choice_ = -1;
  int connection_kind_ = 0;  // 1 fast start, 2 manual start
  bool second_pass_ = false;
  std::string name_;         // the projector named in the dialog
};

}  // namespace airhop
