/* A stand-in engine library for the binding's tests: every PCON_ function answers with a value that
 * shows it was reached. Built twice: complete, and without PCON_IsEnableAudio (FAKE_RVPC_PARTIAL). */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int PCON_Init(const void* window) { return window ? 1 : 0; }
EXPORT int PCON_AddProjector(int type, uint32_t projector, uint32_t adapter, int display, int crypt,
                             const unsigned char* key, const void* capability) {
  return type + display + crypt + (key ? 100 : 0) + (capability ? 1000 : 0);
}
EXPORT int PCON_AddProjectorWV(void) { return 1; }
EXPORT int PCON_SetParam(int id, int value) { return id + value; }
EXPORT int PCON_Connect(void) { return 11; }
EXPORT int PCON_Pause(int index) { return 20 + index; }
EXPORT int PCON_Play(int index) { return 30 + index; }
EXPORT int PCON_Stop(int index) { return 40 + index; }
EXPORT int PCON_PresentationMode(int index) { return 50 + index; }
EXPORT int PCON_Disconnect(int quick) { return quick; }
EXPORT int PCON_Release(void) { return 1; }
EXPORT int PCON_GetWVStatus(void) { return 2; }
EXPORT int PCON_GetErrorCode(void) { return 0; }
EXPORT int PCON_IsUseAudio(void) { return 61; }
#ifndef FAKE_RVPC_PARTIAL
EXPORT int PCON_IsEnableAudio(void) { return 62; }
#endif
EXPORT int PCON_GetDC(void) { return 1; }
EXPORT int PCON_ChangeResolution(void) { return 1; }
EXPORT int PCON_RefreshScreen(void) { return 1; }
