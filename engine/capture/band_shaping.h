// Shapes the changed boxes of a frame for the steps after the capture. The display grows every box
// by its margin and merges the boxes into a region, which cuts each box into bands wherever another
// box's top or bottom falls inside its rows; the encoder then sends a rectangle lower than
// kThinRows without compression unless the projector has LZO. Two boxes whose tops lie a row or
// two apart therefore cost their changed pixels at four bytes each in the thin band between them.
//
// The shaping grows boxes a little so that this does not happen:
//  - pieces of one change that meet (after the margin) are joined into their bounding box where
//    that adds little area, so that the region does not band them against each other;
//  - edges that lie closer than kThinRows rows apart are moved onto one row: tops move up,
//    bottoms down, so no box loses a changed pixel.
// Boxes only grow, and stay inside the bound.
#pragma once

#include <vector>

#include "platform/region/rect.h"

namespace airhop::capture {

inline constexpr int kThinRows = 4;

// `margin` is what the display adds on each side before merging.
void ShapeForBands(std::vector<platform::RECT>& boxes, const platform::RECT& bound, int margin);

}  // namespace airhop::capture
