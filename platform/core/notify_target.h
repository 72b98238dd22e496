// The window handle that a caller passes where a Windows component would post messages to a window.
//
// A target is a C struct so that it can cross the engine library's C interface: `post` is called with
// the target's context, the message number and two values, as PostMessage would carry them. Payloads
// travel by value; a target never receives a pointer to an object that may be gone when it reads it.
// `post` may be called from any thread and must not block.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NotifyTarget {
  void (*post)(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam);
  void* context;
} NotifyTarget;

#ifdef __cplusplus
}

namespace airhop::platform {

// Posts through a target that may be null or empty (a window handle of null posts nowhere).
inline bool PostTo(const NotifyTarget* target, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (target == nullptr || target->post == nullptr) return false;
  target->post(target->context, message, wparam, lparam);
  return true;
}

// Windows message numbers the suite's own messages are counted from.
constexpr uint32_t kWmUser = 0x0400;
constexpr uint32_t kWmApp = 0x8000;

}  // namespace airhop::platform
#endif
