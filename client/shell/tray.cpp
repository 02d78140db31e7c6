/*
 * Exports a tray icon and its menu on a D-Bus connection and turns the desktop's calls into
 * TrayActions callbacks. Start sets a thread to scale the icon, exports both objects, asks for a
 * bus name and sends that name to the tray watcher when one appears. Property reads arrive in
 * itemProperty and menuProperty, method calls in itemCall and menuCall, and menu clicks end in
 * clicked. State flows the other way through SetChecks and SetTooltip, which store values under
 * mu_ and then emit signals. The mutex is not recursive, so it is released before a callback or
 * another locking method is called.
 */
#include "client/shell/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "client/shell/tray_probe.h"

namespace voxharbor::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu is exported here and the item's Menu property names the same path, which is how a host
// finds the menu.
constexpr const char* kMenuPath = "/MenuBar";

// GDBus dispatches by this description, so a property added here also needs a branch in
// itemProperty, whose value must have the declared type.
constexpr const char* kItemXML = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The out arguments fix the reply tuples that menuCall builds: GetLayout, for one, must answer
// with (u(ia{sv}av)), a revision and then one item with its children.
constexpr const char* kMenuXML = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

// pixmapsOf scales the picture to each size as ARGB32 in network byte
// order, the item's pixmap format.
GVariant* pixmapsOf(const std::string& png) {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GdkPixbuf* full = nullptr;
  // A picture that cannot be decoded leaves full null, and the result is then an empty array
  // rather than an error.
  if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns this pixbuf, so the loader is released only after the scaling is done.
    full = gdk_pixbuf_loader_get_pixbuf(loader);
  }
  // The picture is reduced once to the largest size (an area average over
  // the million source pixels) and each size is scaled from that, at a
  // fifth of the cost of scaling every size from the full picture.
  GdkPixbuf* largest = nullptr;
  if (full) {
    const int top = *std::max_element(std::begin(kTrayIconSizes), std::end(kTrayIconSizes));
    // With the sizes in the header, top is 64. Both sides are set to top, so a picture that is not
    // square would be distorted.
    largest = gdk_pixbuf_scale_simple(full, top, top, GDK_INTERP_BILINEAR);
  }
  if (largest) {
    for (int size : kTrayIconSizes) {
      GdkPixbuf* px = gdk_pixbuf_scale_simple(largest, size, size, GDK_INTERP_HYPER);
      // A size that cannot be allocated is left out and the others are still offered.
      if (!px) continue;
      // Rows of a pixbuf may be padded, so a row is found by its stride and not by size times
      // channels.
      int stride = gdk_pixbuf_get_rowstride(px);
      int channels = gdk_pixbuf_get_n_channels(px);
      bool alpha = gdk_pixbuf_get_has_alpha(px);
      const guchar* src = gdk_pixbuf_read_pixels(px);
      // Four bytes a pixel with no padding: size 22 takes 22 * 22 * 4 = 1936 bytes, and the pixel
      // at x = 1, y = 2 starts at (2 * 22 + 1) * 4 = 180.
      std::string argb(static_cast<size_t>(size) * size * 4, '\0');
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const guchar* p = src + y * stride + x * channels;
          char* d = &argb[(static_cast<size_t>(y) * size + x) * 4];
          // GdkPixbuf stores red, green, blue, alpha, so alpha moves to the front. A picture
          // without alpha becomes fully opaque.
          d[0] = static_cast<char>(alpha ? p[3] : 255);
          d[1] = static_cast<char>(p[0]);
          d[2] = static_cast<char>(p[1]);
          d[3] = static_cast<char>(p[2]);
        }
      }
      // The array copies the bytes, so argb may end with this turn of the loop. The builder then
      // takes over the floating reference.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&all, "(ii@ay)", size, size, bytes);
      g_object_unref(px);
    }
    g_object_unref(largest);
  }
  if (loader) g_object_unref(loader);
  // Sinking the floating reference gives the future a full one, which lasts over many property
  // reads until the destructor drops it.
  return g_variant_ref_sink(g_variant_builder_end(&all));
}

// Parse errors are not reported, and Start reads interfaces[0] of the result at once, so the XML
// must stay well formed with its interface first.
GDBusNodeInfo* nodeInfo(const char* xml) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  return info;  // kept for the process
}

}  // namespace

// The tray takes its own reference on the connection, since the destructor still needs it to
// unregister the objects.
Tray::Tray(GDBusConnection* bus, TrayActions actions, base::Logger log)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), actions_(std::move(actions)), log_(std::move(log)) {}

// Undoes Start in reverse. An id of zero means that step was never reached, so this also cleans up
// after a Start that failed halfway. The watch goes first so that no new registration begins, and
// the connection is released last because the steps before it use it.
Tray::~Tray() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (nameOwn_) g_bus_unown_name(nameOwn_);
  if (itemReg_) g_dbus_connection_unregister_object(bus_, itemReg_);
  if (menuReg_) g_dbus_connection_unregister_object(bus_, menuReg_);
  // Getting the value waits for the scaling thread if it is still at work, so destroying a very
  // young tray can take as long as the scaling.
  if (pixmaps_.valid()) g_variant_unref(pixmaps_.get());
  g_object_unref(bus_);
}

std::shared_ptr<Tray> Tray::Start(GDBusConnection* bus, const std::string& iconPNG,
                                  TrayActions actions, base::Logger log) {
  // The constructor is private, which rules out make_shared. From here on an early return destroys
  // the tray, and the destructor takes back what was already registered.
  std::shared_ptr<Tray> t(new Tray(bus, std::move(actions), std::move(log)));
  // Set before the objects are exported, because a host may ask for IconPixmap once they are. The
  // task gets its own copy of iconPNG, so the caller's string need not outlive Start.
  t->pixmaps_ = std::async(std::launch::async, pixmapsOf, iconPNG).share();
  static GDBusNodeInfo* item = nodeInfo(kItemXML);
  static GDBusNodeInfo* menu = nodeInfo(kMenuXML);

  static const GDBusInterfaceVTable itemTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        static_cast<Tray*>(data)->itemCall(method, params, inv);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
         gpointer data) -> GVariant* { return static_cast<Tray*>(data)->itemProperty(prop); },
      nullptr,
      {}};
  static const GDBusInterfaceVTable menuTable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        static_cast<Tray*>(data)->menuCall(method, params, inv);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
         gpointer data) -> GVariant* { return static_cast<Tray*>(data)->menuProperty(prop); },
      nullptr,
      {}};
  GError* err = nullptr;
  // The registration gets a plain pointer and does not keep the tray alive. It ends when the
  // destructor unregisters the object.
  t->itemReg_ = g_dbus_connection_register_object(bus, kItemPath, item->interfaces[0], &itemTable,
                                                  t.get(), nullptr, &err);
  if (!t->itemReg_) {
    t->log_.Warn("tray unavailable", {{"err", std::string(err->message)}});
    g_error_free(err);
    return nullptr;
  }
  t->menuReg_ = g_dbus_connection_register_object(bus, kMenuPath, menu->interfaces[0], &menuTable,
                                                  t.get(), nullptr, &err);
  // The item is already exported at this point; dropping t unregisters it again.
  if (!t->menuReg_) {
    t->log_.Warn("tray unavailable", {{"err", std::string(err->message)}});
    g_error_free(err);
    return nullptr;
  }
  static int instance = 0;
  // The process id and a counter keep names apart between processes and between trays of one
  // process: process 4242 gets org.kde.StatusNotifierItem-4242-1 for its first tray and -2 for its
  // second.
  t->busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                std::to_string(++instance);
  t->nameOwn_ = g_bus_own_name_on_connection(bus, t->busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
  // Register now and whenever a watcher (re)appears.
  std::weak_ptr<Tray>* weak = new std::weak_ptr<Tray>(t);
  // The watch holds a weak pointer on the heap, so it neither keeps the tray alive nor calls into
  // one that is gone. GLib runs the last function to delete that pointer when the watch ends.
  t->watch_ = g_bus_watch_name_on_connection(
      bus, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        if (auto self = static_cast<std::weak_ptr<Tray>*>(data)->lock()) self->registerWithWatcher();
      },
      nullptr, weak, [](gpointer data) { delete static_cast<std::weak_ptr<Tray>*>(data); });
  return t;
}

// Tells the watcher our bus name without waiting for the answer. Repeating it is expected, since a
// restarted watcher knows nothing of earlier items.
void Tray::registerWithWatcher() {
  g_dbus_connection_call(bus_, kStatusNotifierWatcher, "/StatusNotifierWatcher", kStatusNotifierWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         [](GObject* src, GAsyncResult* res, gpointer) {
                           // The result must be collected to free it, but a failure is ignored:
                           // the next watcher to appear triggers another try. The callback uses
                           // only the connection, so the tray may be gone by then.
                           GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res,
                                                                       nullptr);
                           if (r) g_variant_unref(r);
                         },
                         nullptr);
}

// Answers a read of one item property with a new value, whose reference passes to GDBus.
GVariant* Tray::itemProperty(const char* name) {
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("Communications");
  if (n == "Id") return g_variant_new_string("voxharbor");
  if (n == "Title") return g_variant_new_string("voxharbor");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string("");
  // GDBus drops one reference on what it is given, so the shared value needs an extra one for each
  // read. Without it the second read could meet a freed value.
  if (n == "IconPixmap") return g_variant_ref(pixmaps_.get());
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  if (n == "ToolTip") {
    // Tooltip takes the lock and returns a copy, so the value is built with mu_ free. The text
    // goes in the third field, after an empty pixmap list.
    std::string tip = Tooltip();
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", "", &none, tip.c_str(), "");
  }
  return nullptr;
}

GVariant* Tray::menuProperty(const char* name) {
  std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Both kinds of activation show the window. ContextMenu and Scroll have no action here but still
// get their empty reply, as a caller would otherwise wait for its timeout.
void Tray::itemCall(const char* method, GVariant*, void* invocation) {
  auto* inv = static_cast<GDBusMethodInvocation*>(invocation);
  std::string_view m = method;
  if (m == "Activate" || m == "SecondaryActivate") {
    if (actions_.show) actions_.show();
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// Builds the property dictionary of one menu item as a floating value for the caller to consume.
// For id 3 with the microphone muted it holds the label "Mute microphone", toggle-type "checkmark"
// and toggle-state 1. Callers must not hold mu_, which is taken here.
GVariant* Tray::itemProps(int32_t id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  std::lock_guard lock(mu_);
  auto label = [&](const char* text) {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(text));
  };
  auto check = [&](const char* text, bool on) {
    label(text);
    g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(on ? 1 : 0));
  };
  switch (id) {
    case kTrayRoot:
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
      break;
    case kTrayShow: label("Show voxharbor"); break;
    case kTraySep1:
    case kTraySep2:
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
      break;
    case kTrayMute: check("Mute microphone", mute_); break;
    case kTrayDeafen: check("Deafen", deafen_); break;
    case kTrayDisconnect: label("Disconnect"); break;
    case kTrayQuit: label("Quit"); break;
    // An unknown id gives an empty dictionary, which GetProperty relies on to report that the
    // property does not exist.
    default: break;
  }
  return g_variant_builder_end(&b);
}

// Builds an item with its children. Only the root has any, so the recursion goes one level deep,
// and a request for a single item returns it with an empty list.
GVariant* Tray::layout(int32_t id) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == kTrayRoot) {
    // Walks the ids in menu order, so the TrayItem values must stay without gaps and kTrayQuit
    // must stay the last.
    for (int32_t c = kTrayShow; c <= kTrayQuit; ++c) {
      g_variant_builder_add(&children, "v", layout(c));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, itemProps(id), &children);
}

// Answers the menu's methods. Each branch replies exactly once and returns, because a reply uses
// up the invocation.
void Tray::menuCall(const char* method, GVariant* params, void* invocation) {
  auto* inv = static_cast<GDBusMethodInvocation*>(invocation);
  std::string_view m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
    // An id outside the menu is answered with the whole menu instead of an error.
    if (parent < kTrayRoot || parent > kTrayQuit) parent = kTrayRoot;
    // The revision is copied in a block of its own, as layout reaches itemProps, which locks mu_
    // again.
    uint32_t rev;
    {
      std::lock_guard lock(mu_);
      rev = revision_;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", rev, layout(parent)));
    return;
  }
  if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(aias)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Ids outside the menu are left out of the answer and do not fail the whole call.
      if (id >= kTrayRoot && id <= kTrayQuit) g_variant_builder_add(&out, "(i@a{sv})", id, itemProps(id));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* props = itemProps(id);
    GVariant* v = g_variant_lookup_value(props, name, nullptr);
    // The lookup returned its own reference, so v outlives the dictionary. Sinking before the
    // unref frees the floating dictionary properly.
    g_variant_unref(g_variant_ref_sink(props));
    if (!v) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "no such property");
      return;
    }
    // The new tuple takes its own reference on v, so ours is still to be dropped afterwards.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    g_variant_unref(v);
    return;
  }
  if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (std::string_view(event) == "clicked") clicked(id);
    return;
  }
  if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    gint32 id;
    const char* event;
    GVariant* data;
    guint32 ts;
    // Clicks are collected first and carried out after the reply, so the host does not wait for
    // the actions, and the order of the events is kept.
    std::vector<int32_t> clicks;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
      if (std::string_view(event) == "clicked") clicks.push_back(id);
      // The iterator hands out the event data as a new reference on each turn, while the event
      // name is only borrowed.
      g_variant_unref(data);
    }
    g_variant_iter_free(events);
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &none));
    for (int32_t c : clicks) clicked(c);
    return;
  }
  if (m == "AboutToShow") {
    // Changes to the checks are announced by SetChecks when they happen, so nothing needs
    // refreshing as the menu opens.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    GVariantBuilder a, b;
    g_variant_builder_init(&a, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &a, &b));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "unknown method");
}

// Carries out a menu choice. The root, the separators and unknown ids do nothing, and so does an
// item whose callback was not set.
void Tray::clicked(int32_t id) {
  switch (id) {
    case kTrayShow:
      if (actions_.show) actions_.show();
      break;
    // Asks for the opposite of the shown state but does not change mute_ itself; the check mark
    // moves only when SetChecks is called. Two clicks before that both ask for the same state:
    // with mute_ false, both send true.
    case kTrayMute: {
      bool on;
      {
        std::lock_guard lock(mu_);
        on = !mute_;
      }
      // Called with the lock released, so that the callback may call SetChecks on this same thread
      // without a deadlock.
      if (actions_.setMuted) actions_.setMuted(on);
      break;
    }
    case kTrayDeafen: {
      bool on;
      {
        std::lock_guard lock(mu_);
        on = !deafen_;
      }
      if (actions_.setDeaf) actions_.setDeaf(on);
      break;
    }
    case kTrayDisconnect:
      if (actions_.disconnect) actions_.disconnect();
      break;
    case kTrayQuit:
      if (actions_.quit) actions_.quit();
      break;
    default:
      break;
  }
}

// The null destination broadcasts the signal to whoever listens. A null args means a signal
// without arguments.
void Tray::emitItemSignal(const char* name, GVariant* args) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", name, args,
                                nullptr);
}

// Stores both checks, then announces them in two ways: the new properties of the two items, and a
// new layout revision.
void Tray::SetChecks(bool mute, bool deafen) {
  uint32_t rev;
  {
    std::lock_guard lock(mu_);
    mute_ = mute;
    deafen_ = deafen;
    // The revision grows even if neither check changed. It is copied under the lock so that the
    // signal carries this call's number: it starts at 1, so the first call sends 2.
    rev = ++revision_;
  }
  GVariantBuilder updated, removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  // itemProps locks mu_ and reads the values just stored, so this has to come after the block
  // above.
  g_variant_builder_add(&updated, "(i@a{sv})", static_cast<int32_t>(kTrayMute), itemProps(kTrayMute));
  g_variant_builder_add(&updated, "(i@a{sv})", static_cast<int32_t>(kTrayDeafen),
                        itemProps(kTrayDeafen));
  g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu",
                                "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, &removed),
                                nullptr);
  // Parent 0 is the root, which tells the host that the whole menu may be read again under the new
  // revision.
  g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                g_variant_new("(ui)", rev, 0), nullptr);
}

// The text is stored before the signal goes out, because NewToolTip carries no text: the host
// answers it by reading the ToolTip property, which must already give the new one.
void Tray::SetTooltip(const std::string& tip) {
  {
    std::lock_guard lock(mu_);
    tooltip_ = tip;
  }
  emitItemSignal("NewToolTip", nullptr);
}

bool Tray::MuteChecked() const {
  std::lock_guard lock(mu_);
  return mute_;
}
bool Tray::DeafenChecked() const {
  std::lock_guard lock(mu_);
  return deafen_;
}
// Returns a copy, so the caller never reads the string while SetTooltip is replacing it.
std::string Tray::Tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}

}  // namespace voxharbor::shell
