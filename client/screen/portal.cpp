/*
 * Gets a screen cast from the desktop portal over a private D-Bus connection. ProbePortal only
 * reads the capabilities; a capture goes through PortalSession::Open, then SelectAndStart, then
 * OpenRemote, and ends with Close. Portal answers arrive as signals: filter() queues them on
 * GDBus's worker thread, and the dispatch() thread hands each Response to the request() waiting on
 * its object path or closes closed_ when the session ends. The mutex mu_ guards the waiter map and
 * the session handle that these threads share.
 */
#include "client/screen/portal.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/random.h"
#include "client/screen/backend.h"

namespace voxharbor::screen {

namespace {

using namespace std::chrono_literals;

// Signal: one incoming signal as the dispatcher needs it.
struct Signal {
  // The object path tells which request or session the signal belongs to; dispatch() matches on
  // it.
  std::string path;
  std::string name;  // interface + "." + member
  // An owned reference, or null when the signal had no body. Signal has no destructor for it, so
  // whoever takes the signal off the queue must unref the body as well as delete the struct.
  GVariant* body = nullptr;
};

}  // namespace

// PortalSignalQueue: the signals between the bus filter and the
// dispatcher; the filter drops what does not fit, never waiting.
struct PortalSignalQueue {
  // Holds owning raw pointers: entries still queued at the end are not freed by the queue itself
  // but by the drain in shutdown().
  base::BoundedQueue<Signal*> q{16};
};

namespace {

constexpr const char* kDest = "org.freedesktop.portal.Desktop";
constexpr const char* kObj = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/";
// Limits only the method call's own reply. The user's choice in the portal dialog comes later as a
// signal, and request() waits for that under ctx alone.
constexpr base::Duration kCallLimit = 10s;
constexpr base::Duration kCloseLimit = 2s;

std::string errText(GError* e) { return e && e->message ? e->message : "unknown error"; }

// Takes ownership of e, which may be null; the text is copied before the error is freed.
base::Error gerror(GError* e) {
  std::string t = errText(e);
  if (e) g_error_free(e);
  return base::NewError(t);
}

// callError: the error of a bus call made under ctx. A call that ctx ended
// (cancelled, or timed out at ctx's deadline) gives ctx's error, so that a
// portal that answers too late is told apart from one that is missing.
base::Error callError(const base::ContextPtr& ctx, GError* e) {
  const bool cut = e && (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
  // If ctx turns out not to have ended, the time-out was the call's own limit, and the code falls
  // through to the plain GDBus error.
  if (cut && ctx) {
    base::Error err = ctx->Err();
    // The call's own time-out is set to end no earlier than the deadline
    // (callTimeout) and may fire before the context's timer does.
    if (!err && ctx->Deadline() && std::chrono::steady_clock::now() >= *ctx->Deadline()) {
      err = base::kErrDeadlineExceeded;
    }
    if (err) {
      g_error_free(e);
      return err;
    }
  }
  return gerror(e);
}

// The cause joins kErrNotSupported with err, so the result carries both the general kind and the
// reason it failed.
base::Error unsupportedPortal(const base::Error& err) {
  return base::WrapText(kErrNotSupported.Message() +
                            ": xdg-desktop-portal ScreenCast is not available (" +
                            err.Message() +
                            "); install xdg-desktop-portal and the portal for your desktop "
                            "(xdg-desktop-portal-gnome, -kde, -wlr or -hyprland)",
                        base::Join({kErrNotSupported, err}));
}

// callTimeout: the call limit, shortened to the context's deadline, in
// whole milliseconds rounded up so that a call cut at the deadline ends
// only once it has passed.
int callTimeout(const base::ContextPtr& ctx, base::Duration limit) {
  // With a limit of 10 s and a deadline 1.2 ms away, the deadline wins and the result is 2 ms.
  auto until = std::chrono::steady_clock::now() + limit;
  if (ctx && ctx->Deadline() && *ctx->Deadline() < until) until = *ctx->Deadline();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
  // A deadline already passed gives zero or less. The lower bound of 1 keeps that from reaching
  // GDBus as -1, which would mean its default time-out.
  return int(std::clamp<int64_t>(ms, 1, INT32_MAX));
}

// cancellable: a GCancellable that ctx's end cancels.
struct cancellable {
  explicit cancellable(const base::ContextPtr& ctx) : ctx_(ctx), c(g_cancellable_new()) {
    if (ctx_) {
      GCancellable* cc = c;
      // The callback holds its own reference, because it may run on another thread while the
      // destructor drops the struct's. Exactly one side releases it: the callback if it runs,
      // otherwise the destructor.
      g_object_ref(cc);
      id_ = ctx_->OnDone([cc] {
        g_cancellable_cancel(cc);
        g_object_unref(cc);
      });
      if (id_ == 0) return;  // already ended: ran now
    }
  }
  ~cancellable() {
    // A successful removal means the callback will not run any more, so its reference has to be
    // released here.
    if (ctx_ && id_ != 0 && ctx_->RemoveOnDone(id_)) g_object_unref(c);
    g_object_unref(c);
  }
  base::ContextPtr ctx_;
  GCancellable* c;
  base::Context::CallbackId id_ = 0;
};

// The token becomes the last element of a D-Bus object path, where only letters, digits and
// underscores are allowed; a separator such as '-' would make the path invalid.
std::string portalToken() { return "voxharbor" + base::RandomHex(8); }

// dialSessionBus: a private, authenticated and registered connection.
base::Result<GDBusConnection*> dialSessionBus(const base::ContextPtr& ctx) {
  std::string addr = SessionBusAddress();
  if (addr.empty()) return base::NewError("no D-Bus session bus");
  cancellable cc(ctx);
  GError* e = nullptr;
  // The message bus flag makes GDBus register with the bus, which assigns the unique name that
  // request paths are built from. The connection is not the process-wide shared one, so closing it
  // leaves other D-Bus users alone.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      addr.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cc.c, &e);
  if (c == nullptr) return callError(ctx, e);
  // With exit-on-close set, GDBus would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

void closeConn(GDBusConnection* c) {
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

base::Result<uint32_t> readProp(const base::ContextPtr& ctx, GDBusConnection* c,
                                const char* name) {
  cancellable cc(ctx);
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      c, kDest, kObj, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      callTimeout(ctx, kCallLimit), cc.c, &e);
  if (r == nullptr) return callError(ctx, e);
  GVariant* v = nullptr;
  // Unpacking gives v its own reference, so the reply can be released right away.
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  base::Result<uint32_t> out = base::Error();
  // g_variant_get_uint32 must only be called on a value of that type, so another type is reported
  // as an error instead.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    out = g_variant_get_uint32(v);
  } else {
    out = base::NewError(std::string("property ") + name + " has type " +
                         g_variant_get_type_string(v));
  }
  g_variant_unref(v);
  return out;
}

base::Result<PortalCaps> readPortalCaps(const base::ContextPtr& ctx, GDBusConnection* c) {
  PortalCaps caps;
  // The version decides whether ScreenCast is there at all, so its failure ends the probe. The
  // other two fall back to 0, which SourceTypes() turns into monitors only and CursorMode() into
  // no cursor option.
  auto v = readProp(ctx, c, "version");
  if (!v.ok()) return unsupportedPortal(v.error());
  caps.version = *v;
  caps.types = readProp(ctx, c, "AvailableSourceTypes").value_or(0u);
  caps.cursors = readProp(ctx, c, "AvailableCursorModes").value_or(0u);
  return caps;
}

// Turns "org.freedesktop.portal.ScreenCast.Start" into "Start"; a name without a dot is returned
// whole.
std::string shortMethod(const std::string& m) {
  auto dot = m.rfind('.');
  return dot == std::string::npos ? m : m.substr(dot + 1);
}

// filter runs on GDBus's worker thread for every incoming message: it
// hands signals to the queue without waiting and passes everything on.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer data) {
  // Returning msg lets GDBus go on handling it; returning null would swallow it, and replies to
  // the synchronous calls pass through here too.
  if (!incoming || g_dbus_message_get_message_type(msg) != G_DBUS_MESSAGE_TYPE_SIGNAL) return msg;
  // data is a heap-allocated shared_ptr, so the filter keeps the queue alive until GDBus frees the
  // filter through freeFilterData.
  auto* q = static_cast<std::shared_ptr<PortalSignalQueue>*>(data);
  const char* path = g_dbus_message_get_path(msg);
  const char* iface = g_dbus_message_get_interface(msg);
  const char* member = g_dbus_message_get_member(msg);
  auto* s = new Signal();
  s->path = path ? path : "";
  s->name = std::string(iface ? iface : "") + "." + (member ? member : "");
  // The message may be freed once the filter returns, so the body needs a reference of its own to
  // reach the dispatcher thread.
  if (GVariant* body = g_dbus_message_get_body(msg)) s->body = g_variant_ref(body);
  // A full or closed queue did not take the pointer, so the signal is still owned here and must be
  // freed.
  if ((*q)->q.TryPush(s) != base::PushResult::kOk) {
    if (s->body) g_variant_unref(s->body);
    delete s;
  }
  return msg;
}

void freeFilterData(gpointer data) { delete static_cast<std::shared_ptr<PortalSignalQueue>*>(data); }

// The bus forwards broadcast signals only to connections with a matching rule. The call waits up
// to 10 s and is not tied to a context; passing null for e ignores a failure.
void addMatch(GDBusConnection* c, const char* rule, GError** e) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "AddMatch",
                                            g_variant_new("(s)", rule), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, e);
  if (r) g_variant_unref(r);
}

// variantPair reads a "(ii)" value.
bool variantPair(GVariant* dict, const char* key, int& a, int& b) {
  // The lookup gives null for a missing key and for another type alike; a and b then keep their
  // values.
  GVariant* v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE("(ii)"));
  if (v == nullptr) return false;
  gint32 x = 0, y = 0;
  g_variant_get(v, "(ii)", &x, &y);
  g_variant_unref(v);
  a = x;
  b = y;
  return true;
}

}  // namespace

uint32_t PortalCaps::SourceTypes() const {
  // Bit 1 is monitors and bit 2 windows; other kinds are masked out. So 7 gives 3, while 4 or 0
  // leaves nothing and falls back to monitors.
  uint32_t t = types & 3;
  return t != 0 ? t : 1;
}

// In the portal's bit set 1 is a hidden cursor and 2 one drawn into the picture. With cursor
// wanted, 7 gives 2 and 1 gives 1. A result of 0 tells SelectAndStart to leave the option out.
uint32_t PortalCaps::CursorMode(bool cursor) const {
  if (cursor) {
    if (cursors & 2) return 2;
    if (cursors & 1) return 1;
    return 0;
  }
  return (cursors & 1) ? 1 : 0;
}

std::string SessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
    std::string path = std::string(dir) + "/bus";
    struct stat st;
    // The fallback address is used only if the socket path exists, so a missing bus is reported as
    // an empty address before any dialling.
    if (::stat(path.c_str(), &st) == 0) {
      // A path holding address syntax would change the address: escape it.
      gchar* esc = g_dbus_address_escape_value(path.c_str());
      std::string addr = std::string("unix:path=") + esc;
      g_free(esc);
      return addr;
    }
  }
  return "";
}

// Gives the form in which the portal writes the caller into request paths: ":1.42" becomes "1_42".
std::string PortalSender(const std::string& uniqueName) {
  std::string s = uniqueName.substr(!uniqueName.empty() && uniqueName[0] == ':' ? 1 : 0);
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

base::Result<std::vector<PortalStream>> ParsePortalStreams(GVariant* streams) {
  std::vector<PortalStream> out;
  // A reply without a stream list gives an empty vector, not an error; SelectAndStart reports the
  // empty case.
  if (streams == nullptr) return out;
  if (!g_variant_is_of_type(streams, G_VARIANT_TYPE("a(ua{sv})"))) {
    return base::WrapText(std::string("screen: portal streams: unexpected type ") +
                              g_variant_get_type_string(streams),
                          base::NewError(std::string("unexpected type ") +
                                         g_variant_get_type_string(streams)));
  }
  GVariantIter it;
  g_variant_iter_init(&it, streams);
  guint32 node = 0;
  GVariant* props = nullptr;
  // Each step hands out a new reference to props, which is why the loop body releases it at the
  // end.
  while (g_variant_iter_next(&it, "(u@a{sv})", &node, &props)) {
    PortalStream s;
    s.node = node;
    s.kind = "monitor";
    guint32 type = 0;
    // Source type 2 is a window; a missing or different type leaves the stream a monitor.
    if (g_variant_lookup(props, "source_type", "u", &type) && type == 2) s.kind = "window";
    variantPair(props, "size", s.w, s.h);
    // hasPos tells a stream placed at (0, 0) from one whose position was not sent.
    s.hasPos = variantPair(props, "position", s.x, s.y);
    // Looked up without a type because both 32-bit and 64-bit serials are accepted. For anything
    // else serial stays empty, and the stream is then known only by its node id.
    if (GVariant* v = g_variant_lookup_value(props, "pipewire-serial", nullptr)) {
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        s.serial = std::to_string(g_variant_get_uint32(v));
      } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) {
        s.serial = std::to_string(g_variant_get_uint64(v));
      }
      g_variant_unref(v);
    }
    g_variant_unref(props);
    out.push_back(std::move(s));
  }
  return out;
}

base::Result<PortalCaps> ProbePortal(const base::ContextPtr& ctx) {
  auto c = dialSessionBus(ctx);
  if (!c.ok()) return unsupportedPortal(c.error());
  auto caps = readPortalCaps(ctx, *c);
  // The capabilities are plain numbers by now, so the connection can be closed whether or not
  // reading them worked.
  closeConn(*c);
  return caps;
}

// ---- the session ----

base::Result<std::unique_ptr<PortalSession>> PortalSession::Open(const base::ContextPtr& ctx) {
  auto c = dialSessionBus(ctx);
  if (!c.ok()) return unsupportedPortal(c.error());
  auto caps = readPortalCaps(ctx, *c);
  if (!caps.ok()) {
    // No session object owns the connection yet, so each early return up to here must close it by
    // hand.
    closeConn(*c);
    return caps.error();
  }
  const char* unique = g_dbus_connection_get_unique_name(*c);
  if (unique == nullptr || *unique == '\0') {
    closeConn(*c);
    return base::NewError("screen: no unique D-Bus name");
  }
  std::unique_ptr<PortalSession> s(new PortalSession());
  s->conn_ = *c;
  s->caps_ = *caps;
  s->sender_ = PortalSender(unique);
  auto q = std::make_shared<PortalSignalQueue>();
  s->sigs_ = q;
  // The filter goes in before the match rules and before the first request, so a signal that the
  // rules let through already finds the queue.
  s->filter_ = g_dbus_connection_add_filter(s->conn_, filter, new std::shared_ptr<PortalSignalQueue>(q),
                                            freeFilterData);
  GError* e = nullptr;
  addMatch(s->conn_, "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
           &e);
  if (e != nullptr) {
    auto err = gerror(e);
    // The dispatcher has not been started, so waiting for it would block forever. The destructor's
    // later Close() finds conn_ null and does nothing more.
    s->shutdown(false);
    return base::WrapText("screen: portal signal match: " + err.Message(), err);
  }
  // A failure here does not stop Open, unlike the Response rule, on which every request() depends
  // for its answer.
  addMatch(s->conn_, "type='signal',interface='org.freedesktop.portal.Session',member='Closed'",
           nullptr);
  PortalSession* self = s.get();
  // The thread is detached and uses the bare pointer, so shutdown() waits on done_ in place of a
  // join.
  std::thread([self] { self->dispatch(); }).detach();

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  // This token names the session, while the handle_token that request() adds names the single
  // request; the two are separate random values.
  g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                        g_variant_new_string(portalToken().c_str()));
  auto res = s->request(ctx, std::string(kScreenCast) + ".CreateSession", nullptr,
                        g_variant_builder_end(&opts));
  if (!res.ok()) {
    s->Close();
    return res.error();
  }
  std::string handle;
  if (GVariant* h = g_variant_lookup_value(*res, "session_handle", nullptr)) {
    // The handle is accepted as an object path or as a plain string, since portals send it as a
    // string; the path check below covers both, and an empty handle fails it.
    if (g_variant_is_of_type(h, G_VARIANT_TYPE_OBJECT_PATH) ||
        g_variant_is_of_type(h, G_VARIANT_TYPE_STRING)) {
      handle = g_variant_get_string(h, nullptr);
    }
    g_variant_unref(h);
  }
  g_variant_unref(*res);
  if (!g_variant_is_object_path(handle.c_str())) {
    s->Close();
    return base::NewError("screen: portal returned no session handle");
  }
  {
    // The dispatcher is already running and reads the handle for each Closed signal, hence the
    // lock.
    std::lock_guard lk(s->mu_);
    s->handle_ = handle;
  }
  return s;
}

PortalSession::~PortalSession() { Close(); }

std::string PortalSession::handle() {
  std::lock_guard lk(mu_);
  return handle_;
}

// Makes one portal call and waits for its Response signal. args is a tuple of leading arguments or
// null, and both it and options are consumed. On success the caller owns the returned dict and
// must unref it.
base::Result<GVariant*> PortalSession::request(const base::ContextPtr& ctx,
                                               const std::string& method, GVariant* args,
                                               GVariant* options) {
  // options is floating; a new dict with the handle token is built from it.
  const std::string token = portalToken();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  {
    g_variant_ref_sink(options);
    GVariantIter it;
    g_variant_iter_init(&it, options);
    const char* k;
    GVariant* v;
    while (g_variant_iter_next(&it, "{&sv}", &k, &v)) {
      // A caller's own handle_token is skipped, because the request path computed below is derived
      // from the token made here.
      if (std::string(k) != "handle_token") g_variant_builder_add(&b, "{sv}", k, v);
      g_variant_unref(v);
    }
    g_variant_unref(options);
  }
  GVariantBuilder params;
  g_variant_builder_init(&params, G_VARIANT_TYPE_TUPLE);
  if (args != nullptr) {
    // Sinking turns the floating reference into an owned one, so that the unref after the copy
    // really frees the tuple.
    g_variant_ref_sink(args);
    GVariantIter it;
    g_variant_iter_init(&it, args);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
      g_variant_builder_add_value(&params, child);
      g_variant_unref(child);
    }
    g_variant_unref(args);
  }
  // The options dict goes last: args of "(o)" become "(oa{sv})", and a null args gives "(a{sv})".
  g_variant_builder_add_value(&params, g_variant_builder_end(&b));

  // For sender 1_42 this is the request prefix followed by "1_42/" and the token, so the path is
  // known before the portal replies.
  const std::string expected = kRequestPrefix + sender_ + "/" + token;
  // A request gets one Response, so one slot is enough; dispatch() releases what no longer fits.
  auto q = std::make_shared<base::BoundedQueue<Response>>(1);
  std::vector<std::string> registered = {expected};
  {
    std::lock_guard lk(mu_);
    // Registered before the call is made, because the Response can arrive ahead of the method's
    // own reply and would otherwise find no waiter.
    waiters_[expected] = q;
  }
  auto unregister = [&] {
    std::lock_guard lk(mu_);
    for (const auto& p : registered) waiters_.erase(p);
  };

  const std::string iface = method.substr(0, method.rfind('.'));
  GError* e = nullptr;
  GVariant* reply;
  {
    cancellable cc(ctx);
    reply = g_dbus_connection_call_sync(conn_, kDest, kObj, iface.c_str(),
                                        shortMethod(method).c_str(), g_variant_builder_end(&params),
                                        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                        callTimeout(ctx, kCallLimit), cc.c, &e);
  }
  if (reply == nullptr) {
    unregister();
    auto err = callError(ctx, e);
    return base::WrapText("screen: portal " + shortMethod(method) + ": " + err.Message(), err);
  }
  std::string path = expected;
  {
    const char* got = nullptr;
    g_variant_get(reply, "(&o)", &got);
    // Some portals return a path that was not built from the token. The queue is then registered
    // under that path too, and unregister() removes both.
    if (got && expected != got && g_variant_is_object_path(got)) {
      path = got;
      std::lock_guard lk(mu_);
      waiters_[path] = q;
      registered.push_back(path);
    }
    g_variant_unref(reply);
  }

  base::Result<GVariant*> out = base::Error();
  for (;;) {
    // The index follows the list: 0 is the session's end, 1 the context, 2 a response. Without a
    // context its place is null.
    int which = base::Select({&closed_, ctx ? &ctx->Done() : nullptr, q.get()});
    if (which == 0) {
      out = kErrDesktopEnded;
      break;
    }
    if (which == 1) {
      // Asks the portal to drop the request, so its dialog does not stay open after the caller has
      // given up. No reply is awaited, and the flush makes sure the message leaves before this
      // returns.
      g_dbus_connection_call(conn_, kDest, path.c_str(), "org.freedesktop.portal.Request", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                             nullptr, nullptr);
      g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
      out = ctx->Err();
      break;
    }
    auto r = q->TryPop();
    if (!r) continue;
    // Response code 0 is success, 1 means the user cancelled, and other codes are refusals. A
    // success without results becomes an empty dict, so callers have a variant to read and
    // release.
    if (r->code == 0) {
      out = r->results ? r->results : g_variant_ref_sink(g_variant_new("a{sv}", nullptr));
    } else {
      if (r->results) g_variant_unref(r->results);
      if (r->code == 1) {
        out = kErrCanceled;
      } else {
        out = base::WrapText(kErrPortalRefused.Message() + " (" + shortMethod(method) +
                                 ", response " + std::to_string(r->code) + ")",
                             kErrPortalRefused);
      }
    }
    break;
  }
  unregister();
  // A response that came in meanwhile is released with the queue.
  while (auto r = q->TryPop()) {
    if (r->results) g_variant_unref(r->results);
  }
  return out;
}

void PortalSession::dispatch() {
  auto q = sigs_;
  for (;;) {
    // The short wait exists to notice a lost bus: a dead connection sends no more signals, so the
    // loop checks it four times a second.
    int which = base::SelectFor({&q->q}, 250ms);
    if (which == -1) {
      if (g_dbus_connection_is_closed(conn_)) break;
      continue;
    }
    auto item = q->q.TryPop();
    if (!item) {
      // An empty queue that is closed means shutdown() is under way; merely empty means another
      // look.
      if (q->q.IsClosed()) break;
      continue;
    }
    // Frees the struct only; the body is released at the end of the loop.
    std::unique_ptr<Signal> s(*item);
    if (s->name == "org.freedesktop.portal.Session.Closed") {
      // Signals for another session's path are ignored. Until CreateSession has been answered the
      // handle is empty and matches none.
      if (s->path == handle()) closed_.Close();
    } else if (s->name == "org.freedesktop.portal.Request.Response" && s->body &&
               g_variant_is_container(s->body) && g_variant_n_children(s->body) >= 2) {
      Response r;
      GVariant* code = g_variant_get_child_value(s->body, 0);
      if (g_variant_is_of_type(code, G_VARIANT_TYPE_UINT32)) r.code = g_variant_get_uint32(code);
      g_variant_unref(code);
      GVariant* res = g_variant_get_child_value(s->body, 1);
      if (g_variant_is_of_type(res, G_VARIANT_TYPE_VARDICT)) {
        // The child came with its own reference, which now passes to the Response and on to
        // whoever pops it.
        r.results = res;
      } else {
        g_variant_unref(res);
      }
      // The shared pointer is copied under the lock and used outside it, so the queue outlives a
      // request() that unregisters at the same moment.
      std::shared_ptr<base::BoundedQueue<Response>> w;
      {
        std::lock_guard lk(mu_);
        if (auto it = waiters_.find(s->path); it != waiters_.end()) w = it->second;
      }
      // No waiter, or one already answered: the results were not handed over and are released
      // here.
      if (!w || w->TryPush(r) != base::PushResult::kOk) {
        if (r.results) g_variant_unref(r.results);
      }
    }
    if (s->body) g_variant_unref(s->body);
  }
  // closed_ comes first to wake a request() still waiting; done_ comes last, because shutdown()
  // goes on to release the connection once it is set.
  closed_.Close();
  done_.Close();
}

// The order matters: the filter goes first so nothing new is queued, closing the queue then ends
// the dispatcher, and only after its done_ are leftovers drained and the connection released. A
// second call returns at the null check.
void PortalSession::shutdown(bool dispatcherRunning) {
  if (conn_ == nullptr) return;
  g_dbus_connection_remove_filter(conn_, filter_);
  g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  sigs_->q.Close();
  if (dispatcherRunning) done_.Wait();
  while (auto s = sigs_->q.TryPop()) {
    if ((*s)->body) g_variant_unref((*s)->body);
    delete *s;
  }
  g_object_unref(conn_);
  conn_ = nullptr;
}

void PortalSession::Close() {
  // Runs once, so an explicit Close() followed by the destructor is fine.
  std::call_once(closeOnce_, [this] {
    std::string h = handle();
    if (conn_ != nullptr && g_variant_is_object_path(h.c_str())) {
      // Tells the portal to end the share. The limit is 2 s and the result is ignored, so a portal
      // that does not answer only delays the teardown below.
      GVariant* r = g_dbus_connection_call_sync(
          conn_, kDest, h.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
          G_DBUS_CALL_FLAGS_NONE, int(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseLimit).count()), nullptr,
          nullptr);
      if (r) g_variant_unref(r);
    }
    shutdown(true);
  });
}

// Needs a session from Open(). SelectSources must succeed before Start, which is where the portal
// asks the user. Returns the new restore token, empty when none came, and the first stream.
base::Result<std::pair<std::string, PortalStream>> PortalSession::SelectAndStart(
    const base::ContextPtr& ctx, const std::string& token, bool cursor) {
  const std::string h = handle();
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "types", g_variant_new_uint32(caps_.SourceTypes()));
  g_variant_builder_add(&opts, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  if (uint32_t mode = caps_.CursorMode(cursor); mode != 0) {
    g_variant_builder_add(&opts, "{sv}", "cursor_mode", g_variant_new_uint32(mode));
  }
  // persist_mode and restore_token exist from interface version 4 on. Mode 2 keeps the permission
  // until it is revoked, and a token from an earlier start lets the portal skip the dialog.
  if (caps_.version >= 4) {
    g_variant_builder_add(&opts, "{sv}", "persist_mode", g_variant_new_uint32(2));
    if (!token.empty()) {
      g_variant_builder_add(&opts, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
    }
  }
  auto sel = request(ctx, std::string(kScreenCast) + ".SelectSources",
                     g_variant_new("(o)", h.c_str()), g_variant_builder_end(&opts));
  if (!sel.ok()) return sel.error();
  // SelectSources returns nothing that is needed, but the dict is owned and must be released.
  g_variant_unref(*sel);

  // The empty string is the parent window, so the dialog is tied to none.
  auto started = request(ctx, std::string(kScreenCast) + ".Start",
                         g_variant_new("(os)", h.c_str(), ""), g_variant_new("a{sv}", nullptr));
  if (!started.ok()) return started.error();
  GVariant* streamsV = g_variant_lookup_value(*started, "streams", nullptr);
  // Streams and token are copied into plain values first, so the reply can be released before the
  // error checks return.
  auto streams = ParsePortalStreams(streamsV);
  if (streamsV) g_variant_unref(streamsV);
  std::string newToken;
  if (GVariant* t = g_variant_lookup_value(*started, "restore_token", G_VARIANT_TYPE_STRING)) {
    newToken = g_variant_get_string(t, nullptr);
    g_variant_unref(t);
  }
  g_variant_unref(*started);
  if (!streams.ok()) return streams.error();
  if (streams->empty()) return base::NewError("screen: the portal returned no stream");
  // "multiple" was sent as false, so one stream is expected and any further ones are ignored.
  return std::make_pair(newToken, (*streams)[0]);
}

base::Result<int> PortalSession::OpenRemote(const base::ContextPtr& ctx) {
  const std::string h = handle();
  cancellable cc(ctx);
  GError* e = nullptr;
  GUnixFDList* fds = nullptr;
  // This method returns its descriptor in the reply itself, without a Response signal, so it does
  // not go through request().
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      conn_, kDest, kObj, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", h.c_str(), g_variant_new("a{sv}", nullptr)),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, callTimeout(ctx, kCallLimit), nullptr, &fds,
      cc.c, &e);
  if (r == nullptr) {
    auto err = callError(ctx, e);
    return base::WrapText("screen: portal OpenPipeWireRemote: " + err.Message(), err);
  }
  gint32 index = -1;
  g_variant_get(r, "(h)", &index);
  g_variant_unref(r);
  int fd = -1;
  // The "(h)" value is an index into the descriptor list sent along with the message, not a
  // descriptor, so it is checked against the list's length first.
  if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
    fd = g_unix_fd_list_get(fds, index, &e);  // a duplicate, ours to close
    if (e) g_error_free(e);
  }
  // Freeing the list closes its own descriptors; the duplicate in fd stays open and passes to the
  // caller.
  if (fds) g_object_unref(fds);
  if (fd < 0) return base::NewError("screen: portal returned no PipeWire fd");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace voxharbor::screen
