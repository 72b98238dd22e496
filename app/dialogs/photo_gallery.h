// VistaPhotoGalleryControl: the photo gallery's slide show reads "WinSATScore" to decide whether the
// PC is fast enough for its effects; while projecting, the program sets it to 137 where the user has
// none, and takes it away again at the end. Mode 600 (Windows Vista) touches the gallery's and the
// newer gallery's key, 610 (Windows 7 and later) only the newer one, 0 neither. Values in the user's
// own registry (HKEY_CURRENT_USER).
#pragma once

namespace airhop {

class VistaPhotoGalleryControl {
 public:
  static constexpr char kGalleryKey[] = "Software\\Microsoft\\Windows Photo Gallery\\Slideshow";
  static constexpr char kLiveGalleryKey[] = "Software\\Microsoft\\Windows Live\\Photo Gallery\\Slideshow";
  static constexpr char kValue[] = "WinSATScore";
  static constexpr unsigned kScore = 137;

  // Keeps the mode and becomes active; 0.
  int Init(int mode);
  // -2 when not active, else 0.
  int Apply();
  // -2 when not active, else 0. A value is deleted only when it reads 137 and this run wrote it: a
  // score the user (or an earlier run's crash) left is never taken away.
  int Restore();
  void Stop() { active_ = false; }

 private:
  bool active_ = false;
  int mode_ = 0;
  bool wrote_gallery_ = false;
  bool wrote_live_ = false;
};

}  // namespace airhop
