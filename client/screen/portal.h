// The desktop portal's ScreenCast interface over D-Bus (GDBus): probing
// it, and one screen-cast session from the picker dialog to the PipeWire
// descriptor.
//
//   auto caps = screen::ProbePortal(ctx);                   // version, types, cursor modes
//   auto s = screen::PortalSession::Open(ctx);
//   auto started = (*s)->SelectAndStart(ctx, token, /*cursor=*/true);   // the dialog
//   auto fd = (*s)->OpenRemote(ctx);                        // PipeWire remote
//   ... (*s)->Closed() ...                                  // the desktop ended it
//   (*s)->Close();
//
// Each probe and each session uses a private connection to the session
// bus of its own, found from DBUS_SESSION_BUS_ADDRESS or
// $XDG_RUNTIME_DIR/bus; no bus is ever launched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace voxharbor::screen {

struct PortalSignalQueue;

struct PortalCaps {
  uint32_t version = 0, types = 0, cursors = 0;
  // SourceTypes: types masked to monitor (1) and window (2), else 1.
  uint32_t SourceTypes() const;
  // CursorMode: the "cursor_mode" option to send, 0 for none.
  uint32_t CursorMode(bool cursor) const;
};

struct PortalStream {
  uint32_t node = 0;
  std::string serial;  // "pipewire-serial" in decimal, "" when absent
  std::string kind;    // "monitor" or "window"
  int w = 0, h = 0;
  int x = 0, y = 0;
  bool hasPos = false;
};

// SessionBusAddress: DBUS_SESSION_BUS_ADDRESS, else "unix:path=" and
// $XDG_RUNTIME_DIR/bus when that exists; "" when neither.
std::string SessionBusAddress();

// PortalSender: a unique bus name as it appears in request paths
// (":1.42" gives "1_42").
std::string PortalSender(const std::string& uniqueName);

// ParsePortalStreams reads a "streams" value (a(ua{sv})); none gives an
// empty list. Error: "screen: portal streams: %w".
base::Result<std::vector<PortalStream>> ParsePortalStreams(GVariant* streams);

// ProbePortal reads the ScreenCast properties on a connection of its own;
// failures wrap kErrNotSupported.
base::Result<PortalCaps> ProbePortal(const base::ContextPtr& ctx);

class PortalSession {
 public:
  static base::Result<std::unique_ptr<PortalSession>> Open(const base::ContextPtr& ctx);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // SelectAndStart selects the sources (with the restore token when the
  // portal knows tokens) and starts the cast: the new restore token ("" if
  // none came back) and the first stream.
  base::Result<std::pair<std::string, PortalStream>> SelectAndStart(const base::ContextPtr& ctx,
                                                                    const std::string& token,
                                                                    bool cursor);
  // OpenRemote gives the PipeWire descriptor (close-on-exec); the caller
  // owns it.
  base::Result<int> OpenRemote(const base::ContextPtr& ctx);
  // Close ends the session once; later calls do nothing.
  void Close();
  // Closed is set when the desktop closed the session or the bus went away.
  const base::Signal& Closed() const { return closed_; }
  const PortalCaps& Caps() const { return caps_; }

  struct Response {
    uint32_t code = 0;
    GVariant* results = nullptr;  // a{sv}, owned; may be null
  };

 private:
  PortalSession() = default;
  // request calls method (its arguments given as a tuple without the
  // options) and waits for the Response: the results (a{sv}, owned).
  base::Result<GVariant*> request(const base::ContextPtr& ctx, const std::string& method,
                                  GVariant* args, GVariant* options);
  void dispatch();
  std::string handle();
  // shutdown closes the connection and ends the dispatcher.
  void shutdown(bool dispatcherRunning);

  GDBusConnection* conn_ = nullptr;
  PortalCaps caps_;
  std::string sender_;
  std::shared_ptr<PortalSignalQueue> sigs_;  // filled by the bus filter
  unsigned filter_ = 0;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<base::BoundedQueue<Response>>> waiters_;
  std::string handle_;
  base::Signal closed_;
  base::Signal done_;
  std::once_flag closeOnce_;
};

}  // namespace voxharbor::screen
