// The product's two registry keys and the names of their values, shared by every program of the
// suite so that all of them spell them alike.
//
// Both keys give full control to root and read and write access to the group "airhop" (the desktop
// users). Since desktop users may write every value here, privileged code takes nothing from these
// keys that steers what it runs, stops or deletes: the installation folder comes from the root-owned
// SysRoot::InstallDir(), never from "AppPath".
#pragma once

#include "platform/registry/reg_key.h"

namespace airhop {

inline constexpr char kProductKeyPath[] = "SOFTWARE\\FENWA TARVO CORPORATION\\Airhop\\1.26";
inline constexpr char kProductParentKeyPath[] = "SOFTWARE\\FENWA TARVO CORPORATION\\Airhop";

namespace regvalue {
// Product key: user settings.
inline constexpr char kFullScreenStream[] = "FullScreenStream";
inline constexpr char kEncryption[] = "Encryption";
inline constexpr char kMovieQuality[] = "MovieQuality";
inline constexpr char kLayerWindowTransfer[] = "LayerWindowTransfer";
inline constexpr char kUsingNetworkAdapterNameEasy[] = "UsingNetworkAdapterNameEasy";
inline constexpr char kInterruptionForbidden[] = "InterruptionForbidden";
inline constexpr char kAudioTransfer[] = "AudioTransfer";
// The access keyword the main program gives the projectors it connects: four decimal digits.
inline constexpr char kAccessKeyword[] = "AccessKeyword";
inline constexpr char kShowChkRivalAudioAppMsg1[] = "ShowChkRivalAudioAppMsg1";
inline constexpr char kShowChkRivalAudioAppMsg2[] = "ShowChkRivalAudioAppMsg2";
// Product key: the projector manager's tunables.
inline constexpr char kCheckKeyNotCheckTime[] = "nCheckKeyNotCheckTime";
inline constexpr char kESSIDCheckWait[] = "nESSIDCeeckWait";
inline constexpr char kPJCheckCount[] = "nPJCheckCount";
inline constexpr char kSearchWait[] = "nSerachWait";
inline constexpr char kSearchCount[] = "nSerachCount";
inline constexpr char kRetryCount[] = "nRetryCount";
inline constexpr char kUDPSendSize[] = "nUDPSendSize";
inline constexpr char kAutoIPWait[] = "AutoIPWait";
inline constexpr char kSetDummySSID[] = "SetDummySSID";
inline constexpr char kKeepAliveInterval[] = "nKeepAliveInterval";
// Product key: records of changes to undo.
inline constexpr char kWZCSVC[] = "bWZCSVC";
inline constexpr char kWLANSVC[] = "bWLANSVC";
inline constexpr char kBackupFixedIPNIC[] = "szBackupFixedIPNIC";
inline constexpr char kFWBackupRecovery[] = "FWBackupRecovery";
inline constexpr char kStopUtilInfoKey[] = "StopUtilInfo";           // sub-key
inline constexpr char kInstallAudioDriverKey[] = "InstallAudioDriver";  // sub-key
inline constexpr char kRebootFlg[] = "RebootFlg";                    // in InstallAudioDriver
// Parent key: installation and update records.
inline constexpr char kAppPath[] = "AppPath";
inline constexpr char kVersion[] = "Version";
inline constexpr char kInstalledOSVersion[] = "InstalledOSVersion";
inline constexpr char kVAudioVersion[] = "VAudioVersion";
inline constexpr char kExecUpdateTime[] = "ExecUpdateTime";
inline constexpr char kExecUpdateTime2[] = "ExecUpdateTime2";
}  // namespace regvalue

// Creates the parent key and the product key (and the keys above them) and gives both the product
// keys' rights, also when they existed already. For the installer, which runs as root.
platform::RegResult CreateProductKeys();

}  // namespace airhop
