// The named mutexes by which the main program tells other programs of the suite, and of the maker's
// other projector software, that it runs: its own instance, the connection-program marker shared
// with the maker's other programs, the message-box marker and the two audio-route markers that the
// settings program reads. Every handle is held until it is closed or the process ends.
#pragma once

#include "platform/sync/named_mutex.h"

namespace airhop {

inline constexpr char kOwnInstanceMutex[] = "Global\\TARVO_Airhop_Mutex";
inline constexpr char kVirethMutex[] = "Global\\TARVO_Vireth_Mutex";
inline constexpr char kQuorvexMutex[] = "Global\\TARVO_Quorvex_Mutex";
inline constexpr char kConnectionMutex[] = "Global\\TARVO_KVPRVConnection_Mutex";
inline constexpr char kUninstallMutex[] = "Global\\TARVO_Airhop_UnInstall_Mutex";
inline constexpr char kMessageBoxMutex[] = "Global\\TARVO_Airhop_MessageBox_Disp_Mutex";
// Sound goes to the projector / stays on the PC.
inline constexpr char kAudioToProjectorMutex[] = "Global\\TARVO_DBDBD00C-9235-484b-9C0B-97C7C0B0AB16";
inline constexpr char kAudioOnPcMutex[] = "Global\\TARVO_{B951D14B-211F-401c-BCA9-DB2835401FC4}";

class InstanceMutexes {
 public:
  // `CAHApp::CheckInstance`: 2 own instance, 3 and 4 the maker's other programs, 1 a connection
  // program (tested in this order); then, with `create`, takes the own-instance mutex (2 when that
  // fails or it existed) and in every case the connection mutex (1 when that fails or it existed);
  // 0 when this is the only instance.
  int CheckInstance(bool create);
  // `CAHApp::CreateMessageBoxMutex`.
  void CreateMessageBoxMutex();
  // `CAHApp::SetAudioMutex`: marks where the sound goes; keeps only a mutex it created.
  void SetAudioMutex(bool toProjector);
  void CloseAudioMutex();
  // `CAHApp::CheckInstance`'s handles, released when the program hands over to another one.
  void CloseInstanceMutexes();

 private:
  platform::NamedMutex own_;
  platform::NamedMutex connection_;
  platform::NamedMutex message_box_;
  platform::NamedMutex audio_to_projector_;
  platform::NamedMutex audio_on_pc_;
};

}  // namespace airhop
