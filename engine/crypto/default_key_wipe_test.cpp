// The configured default key read from the settings leaves no copy of itself in freed memory. This
// program replaces the global allocation functions: every block freed while the key is read is
// searched for the key's bytes (as read from the file, and as the UTF-16 text of the registry).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/crypto/cipher_key_store.h"
#include "engine/crypto/default_key_setting.h"
#include "engine/support/product_key.h"
#include "platform/registry/registry_key.h"
#include "tests/support/temp_sysroot.h"

namespace {

constexpr char kKey[] = "Pr0j#Key";
constexpr char kWideKey[] = "P\0r\0000\0j\0#\0K\0e\0y";

std::atomic<bool> g_watching{false};
std::atomic<int> g_freed_with_key{0};

void Inspect(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
  const std::size_t size = ::malloc_usable_size(p);
  if (::memmem(p, size, kKey, sizeof kKey - 1) != nullptr || ::memmem(p, size, kWideKey, sizeof kWideKey - 1) != nullptr)
    g_freed_with_key.fetch_add(1);
}

void* Allocate(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { Inspect(p), std::free(p); }
void operator delete[](void* p) noexcept { Inspect(p), std::free(p); }
void operator delete(void* p, std::size_t) noexcept { Inspect(p), std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { Inspect(p), std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Inspect(p), std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Inspect(p), std::free(p); }

namespace airhop {
namespace {

TEST(DefaultKeyWipe, ReadingTheConfiguredKeyLeavesNoCopyInFreedMemory) {
  testing::TempSysRoot root;
  const CRegistryKey product(platform::RegRoot::kLocalMachine, kEngineProductKey);
  ASSERT_EQ(product.WriteString("Before", "some other setting"), 1);
  ASSERT_EQ(product.WriteString(kDefaultCipherKeyValue, kKey), 1);
  ASSERT_EQ(product.WriteString("After", "and one more"), 1);
  ReleaseCipherKeys();

  g_watching = true;
  const bool loaded = LoadDefaultCipherKey();
  g_watching = false;
  ASSERT_TRUE(loaded);
  EXPECT_EQ(g_freed_with_key.load(), 0);

  // The check itself sees a copy that is freed unwiped.
  g_watching = true;
  { std::string copy(std::string(kKey) + " in a string too long for its object"); }
  g_watching = false;
  EXPECT_GT(g_freed_with_key.load(), 0);

  CipherKeys keys;
  CopyCipherKeys(keys);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys.des), 8), kKey);
  ReleaseCipherKeys();
}

}  // namespace
}  // namespace airhop
