/* What the engine hands its tuning dialog: a C table of the calls the dialog makes, and the two
 * exports of the dialog's module (KVP_RVPCTUNE.so, in the engine's folder). The module is loaded only
 * when the tuning dialog is asked for, so the engine library itself links no toolkit.
 *
 * Every call runs on the host's GUI thread. The table stays valid until RVPCTUNE_Destroy returns;
 * after that the module makes no call. */
#ifndef AIRHOP_ENGINE_TUNING_TUNING_CALLS_H_
#define AIRHOP_ENGINE_TUNING_TUNING_CALLS_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PconTuningCalls {
  void* context;
  void (*setParam)(void* context, int id, int value);   /* as PCON_SetParam */
  void (*setEncodeType)(void* context, int type);       /* every display: 1003 to 1009, or -1 (automatic) */
  void (*setJpegQuality)(void* context, int quality);   /* every display */
  void (*setSendInterval)(void* context, int ms);
  void (*setHalfLines)(void* context, int on);          /* every display */
  void (*pause)(void* context, int projector);          /* as PCON_Pause, PCON_Stop, PCON_Play */
  void (*stop)(void* context, int projector);
  void (*play)(void* context, int projector);
  void (*presentation)(void* context, int projector);   /* toggles, as PCON_PresentationMode */
  void (*changeResolution)(void* context);              /* a resolution change is pending */
  void (*log)(void* context, const char* line);
} PconTuningCalls;

#define RVPCTUNE_MODULE "KVP_RVPCTUNE.so"
/* 1 when the dialog will be shown on the host's GUI thread; 0 when the host runs no Qt
 * application (nothing is shown) or a dialog exists already. */
typedef int (*RVPCTUNE_Create_Fn)(const PconTuningCalls* calls);
/* The dialog is gone, or makes no further call, when this returns. */
typedef void (*RVPCTUNE_Destroy_Fn)(void);

#ifdef __cplusplus
}
#endif

#endif  // AIRHOP_ENGINE_TUNING_TUNING_CALLS_H_
