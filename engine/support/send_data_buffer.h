// One outgoing frame (image or audio): a fixed-capacity, zero-filled byte block filled by contiguous
// chunks in order. The block never grows; its users size it for their largest frame.
//
// A chunk that would run past the capacity is refused (Alloc gives -1, Append false) and the buffer
// is left as it was, so a frame larger than its buffer is an error its builder sees, never a write
// past the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace airhop {

class CSendDataBuffer {
 public:
  CSendDataBuffer() = default;
  CSendDataBuffer(const CSendDataBuffer&) = delete;
  CSendDataBuffer& operator=(const CSendDataBuffer&) = delete;

  // Frees the old block and allocates a zero-filled one; 0 leaves none. Fails (with no block) when
  // the memory cannot be had.
  bool Init(std::size_t capacity);
  void Clear();
  // A new chunk of n bytes after the last one; its index, or -1 when it does not fit.
  int Alloc(std::size_t n);
  bool Append(const void* data, std::size_t n);
  void Release();

  std::size_t GetTotal() const { return total_; }
  std::size_t GetCapacity() const { return capacity_; }
  std::size_t GetFree() const { return capacity_ - total_; }
  std::uint8_t* GetBuffer() { return block_.get(); }
  const std::uint8_t* GetBuffer() const { return block_.get(); }
  int GetCount() const { return static_cast<int>(chunks_.size()); }
  // Start and length of chunk i; nullptr and 0 for an index outside the list.
  std::uint8_t* GetChunk(int i) const;
  std::size_t GetChunkLength(int i) const;

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;
  std::size_t total_ = 0;
  struct Chunk {
    std::uint8_t* start;
    std::size_t length;
  };
  // In order; an empty chunk shares its start with the next one, so chunks are kept by index.
  std::vector<Chunk> chunks_;
};

}  // namespace airhop
