#include "engine/capture/band_shaping.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace airhop::capture {

using platform::RECT;

namespace {

// Past this many boxes the pairwise join is skipped (the edges are still aligned): such a frame is
// mostly large areas, which the bands do not hurt.
constexpr std::size_t kMaxJoinBoxes = 256;
// A cluster of edges never spans more rows than this, so that no box grows by more.
constexpr int kMaxShift = 3 * kThinRows;

std::int64_t Area(const RECT& r) {
  return static_cast<std::int64_t>(r.right - r.left) * (r.bottom - r.top);
}

RECT Bounds(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

std::int64_t Overlap(const RECT& a, const RECT& b) {
  const std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Joined when the two meet once each has grown by the margin, and their bounding box adds at most
// an eighth to what they cover together.
bool Joinable(const RECT& a, const RECT& b, int margin) {
  const int reach = 2 * margin;
  if (a.left > b.right + reach || b.left > a.right + reach || a.top > b.bottom + reach || b.top > a.bottom + reach)
    return false;
  const std::int64_t covered = Area(a) + Area(b) - Overlap(a, b);
  return Area(Bounds(a, b)) - covered <= covered / 8;
}

void Join(std::vector<RECT>& boxes, int margin) {
  if (boxes.size() > kMaxJoinBoxes) return;
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size();) {
        if (Joinable(boxes[i], boxes[j], margin)) {
          boxes[i] = Bounds(boxes[i], boxes[j]);
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          joined = true;
        } else {
          ++j;
        }
      }
    }
  }
}

struct Edge {
  int at;  // as the display will see it, after the margin
  bool top;
  std::size_t box;
};

// The pixels added by moving the cluster's tops up to `topRow` and its bottoms down to `bottomRow`.
std::int64_t Growth(const std::vector<RECT>& boxes, const Edge* first, const Edge* last, int topRow, int bottomRow) {
  std::int64_t added = 0;
  for (const Edge* e = first; e != last; ++e) {
    const std::int64_t w = boxes[e->box].right - boxes[e->box].left;
    added += w * (e->top ? std::max(0, e->at - topRow) : std::max(0, bottomRow - e->at));
  }
  return added;
}

// Moves the edges of one cluster. Where the tops can move up and the bottoms down to meet, all
// meet on one row (the cheaper of the two rows that allows). Otherwise boxes overlap in the
// cluster's rows: the tops go to the highest top and the bottoms to the lowest bottom, at least
// kThinRows apart, which leaves one band that is not thin.
void Resolve(std::vector<RECT>& boxes, const Edge* first, const Edge* last, int margin) {
  int minTop = INT32_MAX, maxBottom = INT32_MIN;
  for (const Edge* e = first; e != last; ++e) {
    if (e->top)
      minTop = std::min(minTop, e->at);
    else
      maxBottom = std::max(maxBottom, e->at);
  }
  int topRow = minTop, bottomRow = maxBottom;
  if (minTop != INT32_MAX && maxBottom != INT32_MIN) {
    if (maxBottom <= minTop) {
      const bool up = Growth(boxes, first, last, maxBottom, maxBottom) <= Growth(boxes, first, last, minTop, minTop);
      topRow = bottomRow = up ? maxBottom : minTop;
    } else if (maxBottom - minTop < kThinRows) {
      const bool down = Growth(boxes, first, last, minTop, minTop + kThinRows) <=
                        Growth(boxes, first, last, maxBottom - kThinRows, maxBottom);
      if (down)
        bottomRow = minTop + kThinRows;
      else
        topRow = maxBottom - kThinRows;
    }
  }
  for (const Edge* e = first; e != last; ++e) {
    RECT& r = boxes[e->box];
    if (e->top)
      r.top = std::min(r.top, topRow + margin);
    else
      r.bottom = std::max(r.bottom, bottomRow - margin);
  }
}

void AlignEdges(std::vector<RECT>& boxes, int margin) {
  std::vector<Edge> edges;
  edges.reserve(boxes.size() * 2);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    edges.push_back({boxes[i].top - margin, true, i});
    edges.push_back({boxes[i].bottom + margin, false, i});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].at - edges[j - 1].at < kThinRows && edges[j].at - edges[i].at < kMaxShift) ++j;
    if (edges[j - 1].at != edges[i].at) Resolve(boxes, &edges[i], &edges[0] + j, margin);
    i = j;
  }
}

}  // namespace

void ShapeForBands(std::vector<RECT>& boxes, const RECT& bound, int margin) {
  std::erase_if(boxes, [](const RECT& r) { return platform::IsRectEmpty(r); });
  if (boxes.size() < 2) return;
  Join(boxes, margin);
  AlignEdges(boxes, margin);
  for (RECT& r : boxes) {
    r.top = std::max(r.top, bound.top);
    r.bottom = std::min(r.bottom, bound.bottom);
  }
}

}  // namespace airhop::capture
