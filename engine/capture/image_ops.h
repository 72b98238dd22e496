// Pixel operations of the capture: reading the screen into an image, comparing images, scaling and
// drawing the cursor. Images are CDibs of 16 or 32 bits per pixel unless stated.
#pragma once

#include <span>
#include <vector>

#include "engine/support/dib.h"
#include "platform/region/rect.h"
#include "platform/screen/screen_source.h"

namespace airhop::capture {

using platform::RECT;

// Reads w x h pixels at (sx, sy) of `display` into `dst` at (dx, dy), limited to the destination's
// clip; the part of the source outside the display reads black. The stand-in for a blit from a
// screen DC: the X server's picture already holds every window, layered ones included, so there is
// no raster operation to choose. False when the screen cannot be read or the depth is not 16 or 32.
bool ScreenBlt(platform::ScreenSource& screen, int display, CDib& dst, int dx, int dy, int w, int h, int sx, int sy);

// ScreenBlt for each of `rects` (places in dst, each read from the display at its place moved by
// (-offsetX, -offsetY)), asked of the screen together (ScreenSource::ReadMany): one result a rectangle.
// With `cursor`, the cursor is asked in the same go (ScreenSource::ReadManyAndCursor), even with no
// pixels to read; *cursorOk says whether it could be read.
std::vector<bool> ScreenBltMany(platform::ScreenSource& screen, int display, CDib& dst, std::span<const RECT> rects,
                                int offsetX, int offsetY, platform::CursorImage* cursor = nullptr,
                                bool* cursorOk = nullptr);

// Whether the pixels of `rect` are the same in both images (same size and depth).
bool RectEquals(const CDib& a, const CDib& b, const RECT& rect);

// Shrinks `rect` to the rows and then the columns in which the images differ. Rows are narrowed only
// when the rectangle is more than 2 high and columns only when it is more than 2 wide; with nothing
// different the rectangle becomes empty at its top-left corner and the result is false. Depths
// other than 16 and 32 keep the rectangle (true).
bool ShrinkToChange(const CDib& a, const CDib& b, RECT* rect);

// Scales srcRect of src onto dstRect of dst with an averaging filter (the HALFTONE stretch), for
// images of one depth (16, 24 or 32). Limited to the destination's clip.
bool StretchBltHalftone(const CDib& src, const RECT& srcRect, CDib& dst, const RECT& dstRect);

// Scales srcRect of src onto dstRect of dst (one depth, 24 or 32 bits) with the image library's
// resize, `factor` on both axes, with *interpolation. A failed super-sampling, which cannot enlarge,
// is retried with linear interpolation (logged), and *interpolation then holds linear for the
// caller to keep. Returns the library's status.
int LibraryResize(const CDib& src, const RECT& srcRect, CDib& dst, const RECT& dstRect, double factor,
                  int* interpolation);

// Blends the cursor's premultiplied ARGB image into dst with its top-left corner at (x, y), inside
// the destination's clip.
void DrawCursorImage(CDib& dst, int x, int y, const platform::CursorImage& cursor);

}  // namespace airhop::capture
