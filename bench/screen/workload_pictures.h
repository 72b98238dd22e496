// The pictures of the benchmark's workloads, drawn from seeds: video frames (photo-like, every pixel
// moving), presentation slides (title, lines of text, a flat shape and a photo), a desktop with
// small changing text fields, and a long text document to scroll through. The "text" is a set of
// made-up glyphs with anti-aliased edges, so it has the few colours of real screen text.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/screen/screen_painter.h"

namespace airhop::bench {

Pixels VideoFrame(int width, int height, int index);
Pixels Slide(int width, int height, int index);
// A still desktop: a flat background with two windows of text.
Pixels Desktop(int width, int height);

// Small text fields that change together: `count` places on a desktop of width x height, each
// fieldW x fieldH, none overlapping; and a sheet of `variants` renderings of a field stacked
// vertically (variant v at y = v x fieldH).
std::vector<Box> FieldPlaces(int width, int height, int count, int fieldW, int fieldH);
Pixels FieldSheet(int fieldW, int fieldH, int variants);

// A text document `width` wide with `lines` lines of `lineHeight` pixels, dark on white.
Pixels Document(int width, int lines, int lineHeight);

}  // namespace airhop::bench
