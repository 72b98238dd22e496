/* The engine library's C interface (KVP_RVPC.so): the eighteen PCON_ functions, their parameter ids
 * and the notifications the engine posts to the caller's window.
 *
 * One streaming session per load: PCON_Init, PCON_AddProjector per projector, the projectors' pause,
 * stop and presentation states, PCON_SetParam, PCON_Connect; while streaming PCON_GetWVStatus and
 * the controls; at the end PCON_Disconnect, then PCON_Release, after which the library may be
 * unloaded (every engine thread has ended by then). */
#ifndef AIRHOP_ENGINE_RVPC_PCON_H_
#define AIRHOP_ENGINE_RVPC_PCON_H_

#include <stdint.h>

#include "platform/core/notify_target.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Notifications posted to the window given to PCON_Init. */
#define WM_PC_ERROR (0x0400 + 40) /* wParam 0, lParam the error code; at most once a session */
#define WM_PC_AUDIO (0x0400 + 65) /* wParam 1 audio capture started, 0 stopped */

/* Engine status (PCON_GetWVStatus). */
#define PCON_STATUS_INIT 0
#define PCON_STATUS_ADDED 1
#define PCON_STATUS_STREAMING 2
#define PCON_STATUS_ENDED 3

/* Crypt modes of PCON_AddProjector: 0 none, 2 AES-128, any other value DES. */

/* Parameter ids of PCON_SetParam and of the "TARVO.AH.Setting" message. */
#define PCPARAM_SENDINTERVAL 1001
#define PCPARAM_NATURALIMAGE 1102
#define PCPARAM_APIHOOK 1201
#define PCPARAM_CAPTUREPRIORITY 1202
#define PCPARAM_SENDPRIORITY 1203
#define PCPARAM_LAYEREDWINDOW 1204
#define PCPARAM_AUDIOOUTPUT 1205
#define PCPARAM_MOVIEHISTORY 1300
#define PCPARAM_MOVIERECTW 1301
#define PCPARAM_MOVIERECTH 1302
#define PCPARAM_RECTCOMPARE 1303
#define PCPARAM_RESEND 1304
#define PCPARAM_FULLSCREENSEND 1305
#define PCPARAM_FULLSCREENTIME 1306
#define PCPARAM_JPEGRESENDTIME 1307
#define PCPARAM_DIVIDESIZE 1308
#define PCPARAM_RECTDIVIDE 1309
#define PCPARAM_SHOWFRAME 2000 /* 2000 to 2005 */
#define PCPARAM_WVFULLSPEED 2100
#define PCPARAM_CAPTUREGRID 2101
#define PCPARAM_AUDIOPRJCONNECT 11210

/* The engine's window, reached through platform/window (SendWindowMessage). */
#define PCON_WINDOW_NAME "RV Connection"
#define PCON_MSG_SETTING "TARVO.AH.Setting"
#define PCON_MSG_GETGXTYPE "TARVO.AH.GetGXTypeMessage"
#define PCON_MSG_EXIT "ExitPictureControl"
/* A display change (wParam the new depth, lParam width | height << 16), as WM_DISPLAYCHANGE. */
#define PCON_MSG_DISPLAYCHANGE "WM_DISPLAYCHANGE"
#define PCON_MSG_THEMECHANGED "WM_THEMECHANGED"
#define PCON_MSG_DWMCOMPOSITIONCHANGED "WM_DWMCOMPOSITIONCHANGED"

/* `capability` points to the projector's capability set (airhop::CCapability), which the caller
 * keeps alive until PCON_Release; `key` to the 8 bytes of the session key (or null). Addresses are
 * IPv4 in network byte order. */
typedef int (*PCON_Init_Fn)(const NotifyTarget* window);
typedef int (*PCON_AddProjector_Fn)(int type, uint32_t projectorAddress, uint32_t adapterAddress, int display,
                                    int cryptMode, const unsigned char* key, const void* capability);
typedef int (*PCON_AddProjectorWV_Fn)(void);
typedef int (*PCON_SetParam_Fn)(int id, int value);
typedef int (*PCON_Connect_Fn)(void);
typedef int (*PCON_Index_Fn)(int projectorIndex); /* Play, Pause, Stop, PresentationMode */
typedef int (*PCON_Disconnect_Fn)(int quick);
typedef int (*PCON_Void_Fn)(void); /* Release, GetWVStatus, GetErrorCode, IsUseAudio, IsEnableAudio,
                                      GetDC, ChangeResolution, RefreshScreen */

#ifdef __cplusplus
}
#endif

#endif /* AIRHOP_ENGINE_RVPC_PCON_H_ */
