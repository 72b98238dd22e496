/*
 * Manages one fixed block that Alloc and Append fill from the front, recording each chunk's start
 * and length in order. Clear forgets the chunks but keeps the block, while Init and Release drop
 * it. Because total_ never exceeds capacity_, free space is always capacity_ - total_.
 */
#include "engine/support/send_data_buffer.h"

#include <cstring>
#include <new>

namespace airhop {

bool CSendDataBuffer::Init(std::size_t capacity) {
  Release();
  if (capacity == 0) return true;
  // The value-initialising () zero-fills the block.
  block_.reset(new (std::nothrow) std::uint8_t[capacity]());
  if (!block_) return false;
  capacity_ = capacity;
  return true;
}

void CSendDataBuffer::Clear() {
  total_ = 0;
  chunks_.clear();
}

int CSendDataBuffer::Alloc(std::size_t n) {
  // Comparing n with the remaining space keeps total_ + n from wrapping: on a full 8-byte buffer,
  // n = SIZE_MAX is still refused.
  if (n > capacity_ - total_) return -1;
  // An empty chunk still takes its place in the list; with no block it has no start.
  std::uint8_t* start = block_ ? block_.get() + total_ : nullptr;
  chunks_.push_back({start, n});
  total_ += n;
  return static_cast<int>(chunks_.size()) - 1;
}

bool CSendDataBuffer::Append(const void* data, std::size_t n) {
  const int index = Alloc(n);
  if (index < 0) return false;
  // n of 0 skips the copy, because the start may be null when there is no block.
  if (n) std::memcpy(chunks_[index].start, data, n);
  return true;
}

void CSendDataBuffer::Release() {
  Clear();
  block_.reset();
  capacity_ = 0;
}

std::uint8_t* CSendDataBuffer::GetChunk(int i) const {
  if (i < 0 || i >= GetCount()) return nullptr;
  return chunks_[i].start;
}

std::size_t CSendDataBuffer::GetChunkLength(int i) const {
  if (i < 0 || i >= GetCount()) return 0;
  return chunks_[i].length;
}

}  // namespace airhop
