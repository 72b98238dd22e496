// The named objects the AutoPlay guard shares with the installer, the uninstaller and other guards.
#pragma once

namespace airhop {

inline constexpr char kUninstallMutex[] = "Global\\TARVO_Airhop_UnInstall_Mutex";
// Held by the watching guard, and by the installer and uninstaller while they replace files.
inline constexpr char kVirethMutex[] = "Global\\TARVO_Vireth_AH_Mutex";

}  // namespace airhop
