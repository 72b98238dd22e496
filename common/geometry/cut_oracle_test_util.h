// Plain-loop checks of cut results, written from the rules alone and sharing nothing with the
// cutting code: which pieces are legal, which positions any legal piece can reach, and what a
// correct cut looks like.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace airhop::testing {

struct AxisRules {
  std::int64_t align, unit, min, max;
  std::int64_t limitPos, limitLen;
};

struct Span {
  std::int64_t pos, len;
  std::int64_t end() const { return pos + len; }
  bool operator==(const Span&) const = default;
};

inline std::string Describe(const std::vector<Span>& spans) {
  std::ostringstream out;
  for (const Span& s : spans) out << "(" << s.pos << "," << s.len << ")";
  return out.str();
}

inline bool Divides(std::int64_t d, std::int64_t v) { return ((v % d) + d) % d == 0; }

// The legal pieces of one axis, enumerated one by one. Rule values must already be stored values
// (0 made 1) and small enough to walk.
class AxisOracle {
 public:
  explicit AxisOracle(const AxisRules& r) : r_(r) {
    if (r.align < 1 || r.unit < 1 || r.min < 1 || r.max < 1) return;
    for (std::int64_t l = 1; l <= r.max; ++l) {
      if (l % r.unit == 0 && l >= r.min) lengths_.push_back(l);
    }
    // Pieces can follow one another without a gap only when the longest one spans an alignment step.
    canMeet_ = !lengths_.empty() && lengths_.back() >= r.align;
    const std::int64_t end = r.limitPos + r.limitLen;
    for (std::int64_t p = r.limitPos; p < end; ++p) {
      if (!Divides(r.align, p)) continue;
      for (std::int64_t l : lengths_) {
        if (p + l <= end) legal_.push_back({p, l});
      }
    }
  }

  bool canMeet() const { return canMeet_; }
  std::int64_t longest() const { return lengths_.empty() ? 0 : lengths_.back(); }
  bool isLegal(const Span& s) const {
    return std::find(legal_.begin(), legal_.end(), s) != legal_.end();
  }
  bool reachable(std::int64_t x) const {
    for (const Span& s : legal_) {
      if (s.pos <= x && x < s.end()) return true;
    }
    return false;
  }
  // The legal piece starting at or before `reached` that ends furthest (latest start on a tie).
  std::optional<Span> furthestFrom(std::int64_t reached) const {
    std::optional<Span> best;
    for (const Span& s : legal_) {
      if (s.pos > reached) continue;
      if (!best || s.end() > best->end() || (s.end() == best->end() && s.pos > best->pos)) best = s;
    }
    return best;
  }
  std::int64_t latestAlignedAtOrBefore(std::int64_t x) const {
    while (!Divides(r_.align, x)) --x;
    return x;
  }
  std::int64_t firstAlignedInLimit() const {
    std::int64_t x = r_.limitPos;
    while (!Divides(r_.align, x)) ++x;
    return x;
  }

  // Empty when the cut is right; else what is wrong with it.
  std::string verify(const Span& range, const std::vector<Span>& pieces) const {
    std::ostringstream err;
    if (!canMeet_) {
      if (!pieces.empty()) err << "rules cannot be met, yet pieces came";
      return err.str();
    }
    const std::int64_t limitEnd = r_.limitPos + r_.limitLen;
    const std::int64_t begin = std::max(range.pos, r_.limitPos);
    const std::int64_t end = std::min(range.end(), limitEnd);
    std::int64_t reached = std::max(begin, firstAlignedInLimit());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Span& p = pieces[i];
      if (!isLegal(p)) err << "piece " << i << " breaks the rules; ";
      if (i > 0) {
        const Span& prev = pieces[i - 1];
        if (p.pos <= prev.pos) err << "piece " << i << " out of order; ";
        if (p.end() <= prev.end()) err << "piece " << i << " adds nothing; ";
        if (prev.end() >= end) err << "piece " << i << " follows a finished cut; ";
      }
      if (p.pos > reached) err << "gap before piece " << i << "; ";
      // A piece starts at the latest aligned position that leaves no gap, or it is the piece that
      // reaches furthest inside the limit.
      bool natural = p.pos == latestAlignedAtOrBefore(reached);
      std::optional<Span> best = furthestFrom(reached);
      bool fitted = best && *best == p;
      if (!natural && !fitted) err << "piece " << i << " starts where no rule puts it; ";
      reached = std::max(reached, p.end());
    }
    if (range.len > 0) {
      for (std::int64_t x = begin; x < end; ++x) {
        bool covered = std::any_of(pieces.begin(), pieces.end(),
                                   [x](const Span& s) { return s.pos <= x && x < s.end(); });
        if (!covered && reachable(x)) {
          err << "position " << x << " left uncovered though a legal piece reaches it; ";
          break;
        }
      }
    }
    return err.str();
  }

 private:
  AxisRules r_;
  std::vector<std::int64_t> lengths_;
  std::vector<Span> legal_;
  bool canMeet_ = false;
};

}  // namespace airhop::testing
