#include "client/hotkey/x11_display.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace voxharbor::hotkey {

// x11Handlers: Xlib's error handlers for our displays. They run inside an
// X call, with that display's lock held by the caller, so they take only
// the registry's own lock.
struct x11Handlers {
  static std::mutex& mu() {
    static std::mutex* m = new std::mutex();
    return *m;
  }
  static std::vector<x11Display*>& displays() {
    static auto* v = new std::vector<x11Display*>();
    return *v;
  }
  static inline xlib::ErrorHandler prevError = nullptr;
  static inline xlib::IOErrorHandler prevIOError = nullptr;

  static x11Display* find(xlib::Display* d) {
    std::lock_guard lk(mu());
    for (x11Display* x : displays()) {
      if (x->dpy_ == d) return x;
    }
    return nullptr;
  }

  // onError: a failed request on our display (a vanished pointer device,
  // for one) only fails that call.
  static int onError(xlib::Display* d, xlib::ErrorEvent* e) {
    if (find(d)) return 0;
    return prevError ? prevError(d, e) : 0;
  }
  static int onIOError(xlib::Display* d) {
    if (x11Display* x = find(d)) {
      x->markLost();
      return 0;
    }
    return prevIOError ? prevIOError(d) : 0;
  }
  // onIOExit: set on our displays only; returning keeps the process alive.
  static void onIOExit(xlib::Display*, void* self) { static_cast<x11Display*>(self)->markLost(); }

  // install registers a display and, on the first call, sets the handlers.
  static void install(x11Display* x, void* lib) {
    {
      std::lock_guard lk(mu());
      displays().push_back(x);
    }
    static std::once_flag once;
    std::call_once(once, [lib] {
      auto setError = reinterpret_cast<xlib::SetErrorHandlerFn>(dlsym(lib, "XSetErrorHandler"));
      auto setIOError =
          reinterpret_cast<xlib::SetIOErrorHandlerFn>(dlsym(lib, "XSetIOErrorHandler"));
      if (setError) prevError = setError(&onError);
      if (setIOError) prevIOError = setIOError(&onIOError);
    });
    // Without it (libX11 before 1.7) a lost server still ends the process.
    if (auto setExit = reinterpret_cast<xlib::SetIOErrorExitHandlerFn>(
            dlsym(lib, "XSetIOErrorExitHandler"))) {
      setExit(x->dpy_, &onIOExit, x);
    }
  }
};

namespace {

template <class Fn>
Fn lookup(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

}  // namespace

x11Display* x11Display::open(const x11Options& opts) {
  const char* env = std::getenv("DISPLAY");
  if (env == nullptr || *env == '\0') return nullptr;
  void* lib = dlopen(opts.x11.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto openDisplay = lookup<xlib::OpenDisplayFn>(lib, "XOpenDisplay");
  auto defaultRoot = lookup<xlib::DefaultRootWindowFn>(lib, "XDefaultRootWindow");
  std::unique_ptr<x11Display> x(new x11Display());
  x->query_keymap_ = lookup<xlib::QueryKeymapFn>(lib, "XQueryKeymap");
  x->query_pointer_ = lookup<xlib::QueryPointerFn>(lib, "XQueryPointer");
  x->kc2ks_ = lookup<xlib::KeycodeToKeysymFn>(lib, "XkbKeycodeToKeysym");
  x->xkb_state_ = lookup<xlib::XkbGetStateFn>(lib, "XkbGetState");
  x->free_ = lookup<xlib::FreeFn>(lib, "XFree");
  x->sync_ = lookup<xlib::SyncFn>(lib, "XSync");
  x->flush_ = lookup<xlib::FlushFn>(lib, "XFlush");
  if (!openDisplay || !defaultRoot || !x->query_keymap_ || !x->query_pointer_ || !x->free_ ||
      !x->sync_) {
    dlclose(lib);
    return nullptr;
  }
  x->dpy_ = openDisplay(nullptr);
  if (!x->dpy_) {
    dlclose(lib);
    return nullptr;
  }
  // From here on the library stays loaded and the object lives for good.
  x11Display* d = x.release();
  std::lock_guard lk(d->mu_);
  x11Handlers::install(d, lib);
  d->root_ = defaultRoot(d->dpy_);
  d->has_xi_ = d->initXI(opts.xi, opts.xiDevice);
  return d;
}

bool x11Display::initXI(const std::string& name, int device) {
  void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto queryVersion = lookup<xlib::XIQueryVersionFn>(lib, "XIQueryVersion");
  auto clientPointer = lookup<xlib::XIGetClientPointerFn>(lib, "XIGetClientPointer");
  auto queryPointer = lookup<xlib::XIQueryPointerFn>(lib, "XIQueryPointer");
  int major = 2, minor = 0;
  if (!queryVersion || !clientPointer || !queryPointer ||
      queryVersion(dpy_, &major, &minor) != xlib::kSuccess || major < 2 || lost()) {
    dlclose(lib);
    return false;
  }
  int dev = device;
  if (dev < 1 && (!clientPointer(dpy_, xlib::kNone, &dev) || dev < 1)) dev = 2;
  xi_device_ = dev;
  xi_query_pointer_ = queryPointer;
  return true;
}

void x11Display::queryKeymap(std::array<uint8_t, 32>& out) {
  out.fill(0);
  std::lock_guard lk(mu_);
  if (lost()) return;
  keymap_buf_.fill(0);
  query_keymap_(dpy_, keymap_buf_.data());
  if (lost()) return;  // the buffer holds whatever it held before
  std::transform(keymap_buf_.begin(), keymap_buf_.end(), out.begin(),
                 [](char c) { return static_cast<uint8_t>(c); });
}

uint32_t x11Display::buttons() {
  std::lock_guard lk(mu_);
  if (lost()) return 0;
  xlib::Window root = 0, child = 0;
  if (has_xi_) {
    double rx = 0, ry = 0, wx = 0, wy = 0;
    xlib::XIButtonState bs{};
    xlib::XIModifierState mods{}, group{};
    bool ok = xi_query_pointer_(dpy_, xi_device_, root_, &root, &child, &rx, &ry, &wx, &wy, &bs,
                                &mods, &group);
    uint32_t mask = 0;
    if (ok && !lost() && bs.mask) {
      for (int i = 0; i < std::min(bs.mask_len, 4); i++) mask |= uint32_t{bs.mask[i]} << (8 * i);
    }
    if (bs.mask && !lost()) free_(bs.mask);
    return mask;
  }
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned state = 0;
  if (!query_pointer_(dpy_, root_, &root, &child, &rx, &ry, &wx, &wy, &state) || lost()) return 0;
  // Button1Mask..Button5Mask (bits 8..12) onto bits 1..5.
  return (state >> 7) & 0x3E;
}

void x11Display::discardEvents() {
  std::lock_guard lk(mu_);
  if (!lost()) sync_(dpy_, 1);
}

xlib::KeySym x11Display::keysym(unsigned keycode) {
  if (!hasKeysymAPI() || keycode > 255) return 0;
  std::lock_guard lk(mu_);
  if (lost()) return 0;
  // Reading the queued events lets Xkb notice a changed layout.
  sync_(dpy_, 1);
  if (lost()) return 0;
  xkb_state_buf_.fill(0);
  int group = 0;
  if (xkb_state_(dpy_, xlib::kXkbUseCoreKbd, xkb_state_buf_.data()) == xlib::kSuccess && !lost()) {
    group = xkb_state_buf_[0];
  }
  const auto kc = static_cast<unsigned char>(keycode);
  xlib::KeySym ks = lost() ? 0 : kc2ks_(dpy_, kc, group, 0);
  if (ks == 0 && group != 0 && !lost()) ks = kc2ks_(dpy_, kc, 0, 0);
  // The first lookup loads the keyboard map and leaves Xkb's request for
  // map-change events in the output buffer; unsent, a layout change before
  // the next call would go unnoticed.
  if (flush_ && !lost()) flush_(dpy_);
  return lost() ? 0 : ks;
}

namespace {
std::once_flag sharedOnce;
std::atomic<x11Display*> shared{nullptr};
std::atomic<bool> sharedTried{false};
}  // namespace

x11Display* x11Shared() {
  sharedTried.store(true);
  std::call_once(sharedOnce, [] { shared.store(x11Display::open(), std::memory_order_release); });
  return shared.load(std::memory_order_acquire);
}

x11Display* x11SharedIfOpen() { return shared.load(std::memory_order_acquire); }

bool x11SharedTried() { return sharedTried.load(); }

}  // namespace voxharbor::hotkey
