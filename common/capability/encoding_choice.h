// The encoding choice and the picture-size rule (internal), written once for one projector's set
// and for the sets of a display: `sets.supports(code)` answers for the one set, or for every set of
// the list. An empty list supports everything, so it needs no answers of its own.
#pragma once

#include "common/capability/capability_entries.h"

namespace airhop::capchoice {

// The raw encoding for a colour depth; the extended raw encodings only for newer platforms.
template <typename Sets>
int rawEncoding(const Sets& sets, bool newPlatform, int depth) {
  if (depth == 16) {
    if (sets.supports(encoding::kRaw16)) return encoding::kRaw16;
    if (newPlatform && sets.supports(encoding::kRawExAligned)) return encoding::kRawExAligned;
    if (newPlatform && sets.supports(encoding::kRawEx)) return encoding::kRawEx;
    if (sets.supports(encoding::kRaw32)) return encoding::kRaw32;
    return encoding::kNone;
  }
  if (depth == 24 || depth == 32) {
    if (newPlatform && sets.supports(encoding::kRawExAligned)) return encoding::kRawExAligned;
    if (newPlatform && sets.supports(encoding::kRawEx)) return encoding::kRawEx;
    if (sets.supports(encoding::kRaw32)) return encoding::kRaw32;
    if (sets.supports(encoding::kRaw16)) return encoding::kRaw16;
    return encoding::kNone;
  }
  return encoding::kNone;
}

template <typename Sets>
int jpegEncoding(const Sets& sets, bool newPlatform, int depth) {
  for (int code : {encoding::kJpegAligned, encoding::kJpeg}) {
    if (sets.supports(code)) return code;
  }
  return rawEncoding(sets, newPlatform, depth);
}

template <typename Sets>
int compressEncoding(const Sets& sets, bool newPlatform, int depth) {
  for (int code : {encoding::kLzo, encoding::kZlib, encoding::kVok, encoding::kJpegAligned,
                   encoding::kJpeg}) {
    if (sets.supports(code)) return code;
  }
  return rawEncoding(sets, newPlatform, depth);
}

template <typename Sets>
int bestEncoding(const Sets& sets) {
  for (int code : {encoding::kRawExAligned, encoding::kRawEx, encoding::kRaw32, encoding::kLzo,
                   encoding::kZlib, encoding::kVok, encoding::kRaw16}) {
    if (sets.supports(code)) return code;
  }
  return encoding::kNone;
}

// The picture depth when the projector's frame buffer does not decide it.
inline int depthForAskedDepth(int depth) {
  if (depth == 8 || depth == 24 || depth == 32) return 32;
  if (depth == 16) return 16;
  return 0;
}

// Whether the picture is produced in the projectors' data size (w x h) for a display of
// width x height.
inline bool useDataSize(bool allOlderPlatforms, int w, int h, int width, int height) {
  if (allOlderPlatforms) return true;
  return (w <= 800 && h <= 600) || (w <= 600 && h <= 800) || width > 1600 || height > 1600 ||
         (width > 1200 && height > 1200);
}

}  // namespace airhop::capchoice
