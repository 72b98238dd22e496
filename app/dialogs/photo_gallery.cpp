/*
 * Writes the gallery score under the current user only where no value can be read. It remembers
 * which keys it wrote, so Restore removes only those, and only while they still hold the score.
 */
#include "app/dialogs/photo_gallery.h"

#include "platform/registry/registry_key.h"

namespace airhop {

namespace {

// Writes the score where none can be read; true when it wrote it.
bool SetWhereMissing(const char* path) {
  const CRegistryKey key(platform::RegRoot::kCurrentUser, path);
  std::uint32_t value = 0;
  // A value that can be read, whatever it holds, is left alone and not marked as written.
  if (key.ReadDwordNoCreate(VistaPhotoGalleryControl::kValue, &value) != 0) return false;
  return key.WriteDword(VistaPhotoGalleryControl::kValue, VistaPhotoGalleryControl::kScore) != 0;
}

void DeleteIfOurs(const char* path, bool wrote) {
  const CRegistryKey key(platform::RegRoot::kCurrentUser, path);
  std::uint32_t value = 0;
  // The value is deleted only when this object wrote it and it still reads 137.
  if (wrote && key.ReadDwordNoCreate(VistaPhotoGalleryControl::kValue, &value) != 0 &&
      value == VistaPhotoGalleryControl::kScore) {
    key.DeleteValue(VistaPhotoGalleryControl::kValue);
  }
}

}  // namespace

int VistaPhotoGalleryControl::Init(int mode) {
  mode_ = mode;
  active_ = true;
  return 0;
}

int VistaPhotoGalleryControl::Apply() {
  if (!active_) return -2;
  // Mode 600 writes both keys; any mode from 600 up writes the newer key.
  if (mode_ == 600 && SetWhereMissing(kGalleryKey)) wrote_gallery_ = true;
  if (mode_ >= 600 && SetWhereMissing(kLiveGalleryKey)) wrote_live_ = true;
  return 0;
}

int VistaPhotoGalleryControl::Restore() {
  if (!active_) return -2;
  if (mode_ == 600) DeleteIfOurs(kGalleryKey, wrote_gallery_);
  if (mode_ >= 600) DeleteIfOurs(kLiveGalleryKey, wrote_live_);
  // Both flags are cleared, so the next Apply starts with nothing written.
  wrote_gallery_ = wrote_live_ = false;
  return 0;
}

}  // namespace airhop
