// Cabinets of any bytes through every check, against a manifest that the seeds satisfy; a cabinet
// that passes is extracted into a scratch folder, and nothing may land outside it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/cabinet/cabinet.h"
#include "tests/support/own_folder.h"

namespace {

airhop::platform::Manifest SeedManifest() {
  using airhop::platform::ManifestEntry;
  using airhop::platform::Sha256Of;
  airhop::platform::Manifest m;
  for (const char* text : {"hello\n", "x\n"}) {
    const std::string data = text;
    m.Add(data == "hello\n" ? "a.txt" : "sub/b.txt", ManifestEntry{Sha256Of(data), data.size(), 0644});
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const airhop::platform::Manifest manifest = SeedManifest();
  static const airhop::testing::OwnFolder own("cabfuzz");
  const std::filesystem::path& scratch = own.path();
  const auto cabinet =
      airhop::platform::Cabinet::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!cabinet.Verify(manifest, {.max_total_bytes = 1 << 20}).ok()) return 0;
  const std::filesystem::path target = scratch / "target";
  std::filesystem::create_directories(target);
  airhop::platform::ExtractRecord record;
  if (cabinet.ExtractTo(target, manifest, &record, {.max_total_bytes = 1 << 20}).ok()) {
    for (const std::string& file : record.files) {
      if (!std::filesystem::exists(target / file)) std::abort();
    }
  }
  std::filesystem::remove_all(target);
  // Only the target may ever have been written.
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    (void)entry;
    std::abort();
  }
  return 0;
}
