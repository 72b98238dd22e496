// An adaptive binary range coder (carry-propagating, 32-bit range, 12-bit probabilities), the
// entropy stage of the context codec. Encoder and decoder expose the same calls: the encoder codes
// the value it is given and returns it, the decoder ignores that argument and returns what it read,
// so one template describes both directions of a stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok {

#define VOK_INLINE inline __attribute__((always_inline))

constexpr int kProbBits = 12;
constexpr std::uint32_t kTop = 1u << 24;

// A model: the probability of a 0 in 1/4096, and how often it has been used. A young model moves
// fast, so that a small image learns its few colours and shapes in its first pixels; an older one
// moves slowly and settles.
struct Prob {
  std::uint16_t p = 1 << (kProbBits - 1);
  std::uint16_t n = 0;
};

// The step of a model's n-th use (n from 0): 1/2, then 1/4 for two uses, 1/8 for five, 1/16 for
// sixteen, 1/32 from the 25th use on.
constexpr int kSettledUses = 24;
constexpr std::uint8_t kShifts[kSettledUses + 1] = {1, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4,
                                                   4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5};

// Without branches on the bit: an encoder's bits are as hard to predict as the data.
VOK_INLINE void Adapt(Prob& m, unsigned bit) {
  const int shift = kShifts[m.n];
  m.n = static_cast<std::uint16_t>(m.n + (m.n < kSettledUses));
  const unsigned up = m.p + (((1u << kProbBits) - m.p) >> shift);
  const unsigned down = m.p - (m.p >> shift);
  m.p = static_cast<std::uint16_t>(bit ? down : up);
}

class RangeEncoder {
 public:
  static constexpr bool kDecoding = false;

  // Writes into [out, end); bytes past `end` are counted but not written (overflowed()).
  RangeEncoder(std::uint8_t* out, std::uint8_t* end) : begin_(out), out_(out), end_(end) {}

  VOK_INLINE unsigned Bit(Prob& p, unsigned bit) {
    const std::uint32_t bound = (range_ >> kProbBits) * p.p;
    low_ += bound & (0u - static_cast<std::uint32_t>(bit));
    range_ = bit ? range_ - bound : bound;
    Adapt(p, bit);
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
    return bit;
  }

  // `bits` bits of `value`, most significant first, through a binary tree of 2^bits - 1 models
  // (probs[1] .. probs[2^bits - 1]).
  template <int bits>
  VOK_INLINE unsigned Tree(Prob* probs, unsigned value) {
    unsigned node = 1;
    for (int i = bits - 1; i >= 0; --i) node = (node << 1) | Bit(probs[node], (value >> i) & 1);
    return value;
  }

  void Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }
  bool overflowed() const { return overflow_; }
  std::size_t size() const { return static_cast<std::size_t>(out_ - begin_); }

 private:
  void Put(std::uint8_t b) {
    if (out_ == end_) {
      overflow_ = true;
      return;
    }
    *out_++ = b;
  }
  // The top byte of `low` goes out once no later carry can change it; a run of 0xFF bytes waits
  // in cache_size_ until the carry is known.
  void ShiftLow() {
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const auto carry = static_cast<std::uint8_t>(low_ >> 32);
      std::uint8_t pending = cache_;
      do {
        Put(static_cast<std::uint8_t>(pending + carry));
        pending = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::uint8_t* begin_;
  std::uint8_t* out_;
  std::uint8_t* end_;
  bool overflow_ = false;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  std::uint64_t cache_size_ = 1;
};

class RangeDecoder {
 public:
  static constexpr bool kDecoding = true;

  // The encoder's first byte is always 0: anything else is not one of its streams.
  RangeDecoder(const std::uint8_t* in, const std::uint8_t* end) : in_(in), end_(end) {
    if (Next() != 0) bad_ = true;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  VOK_INLINE unsigned Bit(Prob& p, unsigned /*ignored*/) {
    const std::uint32_t bound = (range_ >> kProbBits) * p.p;
    unsigned bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    Adapt(p, bit);
    while (range_ < kTop) {
      range_ <<= 8;
      code_ = (code_ << 8) | Next();
    }
    return bit;
  }

  template <int bits>
  VOK_INLINE unsigned Tree(Prob* probs, unsigned /*ignored*/) {
    unsigned node = 1;
    for (int i = 0; i < bits; ++i) node = (node << 1) | Bit(probs[node], 0);
    return node - (1u << bits);
  }

  // The decoder reads exactly as many bytes as the encoder wrote: a stream is whole when every
  // byte was read and none was missing.
  bool WholeStream() const { return !bad_ && !overrun_ && in_ == end_; }
  // Reading past the end means the stream is cut short; decoding may stop early.
  bool overrun() const { return overrun_; }

 private:
  std::uint8_t Next() {
    if (in_ == end_) {
      overrun_ = true;
      return 0;
    }
    return *in_++;
  }

  const std::uint8_t* in_;
  const std::uint8_t* end_;
  bool bad_ = false;
  bool overrun_ = false;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace vok
