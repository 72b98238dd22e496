/*
 * Loads the hook library, binds its entry points and exposes the rectangles it reports and the
 * picture it shares. Init first drops whatever an earlier Init held, then creates the shared
 * mapping, opens the library, binds the eight names and installs the hook, undoing each earlier
 * step when a later one fails. Release reverses this and clears every pointer, so the getters only
 * work between a successful Init and the next Release.
 */
#include "engine/control/api_hook.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "common/log/log_channels.h"

namespace airhop {

namespace {

// Stores the looked-up address, null when the name is missing, and logs the miss; in the && chain
// of Init the first miss stops the binding, so later pointers stay null.
template <typename Fn>
bool Bind(void* module, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(::dlsym(module, name));
  if (!*out) logs::RvcGlobal().Print("Error GetProcAddress %s", name);
  return *out != nullptr;
}

}  // namespace

CApiHook::~CApiHook() { Release(); }

bool CApiHook::Init(const std::filesystem::path& folder) {
  Release();
  CLogChannel& log = logs::RvcGlobal();
  if (mapping_.Open(RVHK_MAPFILE_NAME, RVHK_MAPFILE_SIZE)) {
    log.Print("InitAPIHook: mapping cannot be created");
    return false;
  }
  std::memset(mapping_.data(), 0, mapping_.size());
  const std::filesystem::path library = folder / kLibraryName;
  module_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    log.Print("Error LoadLibrary %s", library.c_str());
    mapping_.Close();
    return false;
  }
  const bool bound = Bind(module_, "GetHookRect", &get_rect_) && Bind(module_, "CheckHookRect", &check_rect_) &&
                     Bind(module_, "SuspendHook", &suspend_) && Bind(module_, "InstallHook", &install_) &&
                     Bind(module_, "UnInstallHook", &uninstall_) &&
                     Bind(module_, "GetHookStretchSrcRect", &src_rect_) &&
                     Bind(module_, "GetHookStretchDestRect", &dest_rect_) &&
                     Bind(module_, "SetStretchJpegMode", &stretch_mode_);
  // The hook was never installed here, so the library is closed without calling UnInstallHook.
  if (!bound) {
    ::dlclose(module_);
    module_ = nullptr;
    mapping_.Close();
    return false;
  }
  install_();
  return true;
}

void CApiHook::Release() {
  if (module_) {
    // Uninstall runs before dlclose, while the library's code is still loaded.
    if (uninstall_) uninstall_();
    ::dlclose(module_);
    module_ = nullptr;
  }
  get_rect_ = nullptr;
  check_rect_ = nullptr;
  suspend_ = nullptr;
  install_ = nullptr;
  uninstall_ = nullptr;
  src_rect_ = nullptr;
  dest_rect_ = nullptr;
  stretch_mode_ = nullptr;
  mapping_.Close();
  image_.Release();
}

bool CApiHook::GetHookStretchRect(platform::RECT* out) {
  if (!get_rect_) return false;
  CLogChannel& log = logs::RvcGlobal();
  platform::RECT kept{};
  RvhkRect r{};
  // Bounded, so a hook that never says 0 cannot hold the picture thread.
  for (int i = 0; i < 1024 && get_rect_(&r); ++i) {
    log.Print("%d %d %d %d", r.left, r.top, r.right, r.bottom);
    // Right and bottom are kept separately and start at 0, e.g. (0,0,100,50) then (10,20,80,90)
    // keeps (0,20,100,90).
    if (r.right > kept.right) {
      kept.left = r.left;
      kept.right = r.right;
    }
    if (r.bottom > kept.bottom) {
      kept.top = r.top;
      kept.bottom = r.bottom;
    }
  }
  if (kept.right == 0 || kept.bottom == 0) return false;
  *out = kept;
  return true;
}

const CDib& CApiHook::Image() {
  // Created once at the fixed size; each call then copies every row, width times 4 bytes, from the
  // mapping.
  if (!image_.IsValid()) image_.Create(RVHK_IMAGE_WIDTH, RVHK_IMAGE_HEIGHT, 32);
  if (mapping_.is_open() && image_.IsValid()) {
    const std::size_t row = RVHK_IMAGE_WIDTH * 4;
    for (int y = 0; y < RVHK_IMAGE_HEIGHT; ++y)
      std::memcpy(image_.Row(y), mapping_.data() + static_cast<std::size_t>(y) * row, row);
  }
  return image_;
}

}  // namespace airhop
