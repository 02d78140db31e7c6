// Tray: our icon in the desktop's tray, as a StatusNotifierItem with a
// dbusmenu menu over the session bus.
//
//   TrayActions a;  a.show = [&] { shell->ShowWindow(); };  ...
//   auto tray = Tray::Start(bus, iconPNG, a, log);   // main thread
//   tray->SetChecks(true, false);  tray->SetTooltip("voxharbor – Lobby");
//
// The item registers with org.kde.StatusNotifierWatcher, and again each
// time a watcher appears. The menu: "Show voxharbor", a separator, the
// check items "Mute microphone" and "Deafen", a separator, "Disconnect",
// "Quit". A click on the icon shows the window. SetChecks and SetTooltip
// may be called from any thread (they only change the exported state and
// emit D-Bus signals).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace voxharbor::shell {

struct TrayActions {
  std::function<void()> show;
  std::function<void(bool)> setMuted;
  std::function<void(bool)> setDeaf;
  std::function<void()> disconnect;
  std::function<void()> quit;
};

// Menu item ids as the menu exports them.
enum TrayItem : int32_t {
  kTrayRoot = 0,
  kTrayShow = 1,
  kTraySep1 = 2,
  kTrayMute = 3,
  kTrayDeafen = 4,
  kTraySep2 = 5,
  kTrayDisconnect = 6,
  kTrayQuit = 7,
};

// kTrayIconSizes: the pixmap sizes the item offers, scaled from the
// 1024-pixel picture (a full-size pixmap would be a 4 MiB property).
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64};

class Tray : public std::enable_shared_from_this<Tray> {
 public:
  // Start exports the item and the menu on bus (main thread). iconPNG is
  // the PNG picture; null when the objects cannot be exported.
  static std::shared_ptr<Tray> Start(GDBusConnection* bus, const std::string& iconPNG,
                                     TrayActions actions, base::Logger log);
  ~Tray();

  void SetChecks(bool mute, bool deafen);
  void SetTooltip(const std::string& tip);

  // Exported state, for tests.
  bool MuteChecked() const;
  bool DeafenChecked() const;
  std::string Tooltip() const;
  const std::string& BusName() const { return busName_; }

  // The D-Bus entry points (internal).
  GVariant* itemProperty(const char* name);
  GVariant* menuProperty(const char* name);
  void itemCall(const char* method, GVariant* params, void* invocation);
  void menuCall(const char* method, GVariant* params, void* invocation);
  void registerWithWatcher();

 private:
  Tray(GDBusConnection* bus, TrayActions actions, base::Logger log);
  GVariant* layout(int32_t id);
  GVariant* itemProps(int32_t id);
  void clicked(int32_t id);
  void emitItemSignal(const char* name, GVariant* args);

  GDBusConnection* bus_;
  TrayActions actions_;
  base::Logger log_;
  std::string busName_;
  // a(iiay), kept. Decoding and scaling the 1024-pixel picture takes
  // longer than the window's whole start, so it is made on a thread of its
  // own while the window comes up; the first read of the pixmaps waits.
  std::shared_future<GVariant*> pixmaps_;
  unsigned itemReg_ = 0, menuReg_ = 0, nameOwn_ = 0, watch_ = 0;

  mutable std::mutex mu_;
  bool mute_ = false, deafen_ = false;
  std::string tooltip_ = "voxharbor";
  uint32_t revision_ = 1;
};

}  // namespace voxharbor::shell
