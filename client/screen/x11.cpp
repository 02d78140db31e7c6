/*
 * Asks an X server, through xcb, for its monitors and application windows, and turns their pixels
 * into small JPEG previews as data URLs. Open connects and notes the root window, screen size,
 * byte order and pixel sizes, which the capture code later uses to decide whether it can read an
 * image. Requests wait for their reply, and a null reply is treated as "not there", since windows
 * may vanish between two requests. Captured pixels go through thumb to ThumbJPEG, which shrinks
 * and encodes them. The helpers for refresh rate, names and scaling need no connection. A preview
 * that cannot be made is an empty string, not an error.
 */
#include "client/screen/x11.h"

#include <jpeglib.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>

#include "base/c_handle.h"
#include "base/codec.h"
#include "base/format.h"
#include "base/text.h"
#include "client/screen/pipeline.h"

namespace voxharbor::screen {

namespace {

constexpr int kThumbMaxW = 320, kThumbMaxH = 180;
constexpr int kThumbQuality = 70;
// Bits of the mode flags that RandR reports, used by ModeRefresh.
constexpr uint32_t kModeInterlace = 16, kModeDoubleScan = 32;

// A reply of xcb, which the caller frees.
template <class T>
using reply = base::CHandle<T, std::free>;

// Gives the usual notation for X ids in messages, such as 0xff for 255.
std::string hexID(uint32_t xid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%#x", xid);
  return buf;
}

// le32s reads little-endian 32-bit values.
std::vector<uint32_t> le32s(std::string_view b) {
  std::vector<uint32_t> out;
  // One to three bytes left over at the end are ignored, so a truncated value yields no id.
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    // The step through uint8_t keeps a byte of 0x80 or more from being sign-extended and spilling
    // ones into the higher bytes.
    out.push_back(uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8 |
                  uint32_t(uint8_t(b[i + 2])) << 16 | uint32_t(uint8_t(b[i + 3])) << 24);
  }
  return out;
}

std::string cleanText(std::string_view s) {
  return std::string(base::TrimSpace(base::ToValidUTF8(s, "")));
}

std::string latin1(std::string_view s) {
  std::string out;
  // In Latin-1 a byte's value is its Unicode code point, so 0xE9 becomes U+00E9. The unsigned type
  // keeps bytes from 0x80 up from turning negative.
  for (unsigned char ch : s) base::AppendRune(out, char32_t(ch));
  return out;
}

}  // namespace

// ---- pure helpers ----

int ModeRefresh(uint32_t dotClock, uint32_t hTotal, uint32_t vTotal, uint32_t flags) {
  // Zero totals would mean a division by zero, so the rate is given as 0.
  if (hTotal == 0 || vTotal == 0) return 0;
  double v = vTotal;
  if (flags & kModeDoubleScan) v *= 2;
  // An interlaced field has half the lines. A clock of 148500000 with totals 2200 and 1125 gives
  // 60, and so does 74250000 with the interlace flag, where 1125 counts as 562.5. This is why v is
  // a double.
  if (flags & kModeInterlace) v /= 2;
  return int(std::lround(double(dotClock) / (double(hTotal) * v)));
}

std::string EdidName(std::span<const uint8_t> edid) {
  // The base block of an EDID has 128 bytes. With this check the last descriptor, bytes 108 to
  // 125, stays within the data.
  if (edid.size() < 128) return "";
  // These are the starts of the four 18-byte descriptors of the base block.
  for (size_t off : {54, 72, 90, 108}) {
    const uint8_t* d = edid.data() + off;
    // Two leading zero bytes mark a descriptor that holds something other than a timing, and 0xFC
    // is the tag for the monitor name.
    if (d[0] != 0 || d[1] != 0 || d[3] != 0xFC) continue;
    std::string name;
    // The name has at most 13 bytes, 5 to 17, and a line feed ends it early.
    for (int i = 5; i < 18 && d[i] != 0x0A; ++i) name += char(d[i]);
    return cleanText(name);
  }
  return "";
}

std::string WindowTitle(std::string_view netWmName, std::string_view wmName) {
  std::string t(netWmName);
  // WM_NAME counts only when the first name is empty. It may be in an older encoding, so bytes
  // that are not valid UTF-8 are read as Latin-1, which accepts any byte.
  if (t.empty()) t = base::ValidUTF8(wmName) ? std::string(wmName) : latin1(wmName);
  return cleanText(t);
}

// Averages a block of source pixels for each output pixel and returns tightly packed RGB. The
// source must have rows of exactly w times 4 bytes without padding. The loops cover w by h pixels,
// so the buffer must hold them all.
std::vector<uint8_t> ThumbPixels(const uint8_t* bgrx, int w, int h, int tw, int th) {
  std::vector<uint8_t> out(size_t(tw) * size_t(th) * 3);
  for (int i = 0; i < th; ++i) {
    // Block edges come from the full product, not from a rounded step, so neighbouring blocks meet
    // without gaps and the last one ends at h. The product is 64 bits wide to avoid overflow.
    int y0 = int(int64_t(h) * i / th);
    // When the source is smaller than the thumbnail a block could be empty. Taking at least one
    // row repeats source pixels instead.
    int y1 = std::max(int(int64_t(h) * (i + 1) / th), y0 + 1);
    int sy = std::max((y1 - y0) / 4, 1);
    for (int j = 0; j < tw; ++j) {
      int x0 = int(int64_t(w) * j / tw);
      int x1 = std::max(int(int64_t(w) * (j + 1) / tw), x0 + 1);
      // Large blocks are sampled, not read in full: a width of 2560 shrunk to 320 gives blocks of
      // 8 and a step of 2, so 4 samples across. Blocks under 8 pixels use step 1, which keeps it
      // to at most 7 samples in each direction.
      int sx = std::max((x1 - x0) / 4, 1);
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int y = y0; y < y1 && y < h; y += sy) {
        const uint8_t* row = bgrx + size_t(y) * size_t(w) * 4;
        for (int x = x0; x < x1 && x < w; x += sx) {
          // The source order is blue, green, red and an unused byte, while the output is red
          // first.
          b += row[x * 4];
          g += row[x * 4 + 1];
          r += row[x * 4 + 2];
          ++n;
        }
      }
      uint8_t* px = out.data() + (size_t(i) * size_t(tw) + size_t(j)) * 3;
      if (n > 0) {
        px[0] = uint8_t(r / n);
        px[1] = uint8_t(g / n);
        px[2] = uint8_t(b / n);
      }
    }
  }
  return out;
}

namespace {

struct jpegError {
  // Must stay the first member: libjpeg hands back a pointer to mgr, and onJpegError casts it to
  // the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default ends the process. Jumping back to
// encodeJPEG turns the error into a false result.
void onJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<jpegError*>(cinfo->err)->jump, 1);
}
// Swallows messages that libjpeg would otherwise print to stderr.
void onJpegMessage(j_common_ptr) {}

// encodeJPEG: rgb (w×h×3) as JPEG; empty on failure. No C++ object with
// a destructor lives across the setjmp.
bool encodeJPEG(const uint8_t* rgb, int w, int h, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo;
  jpegError err;
  // The handlers go in before jpeg_create_compress, because that call can already report an error.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  err.mgr.output_message = onJpegMessage;
  // Reached a second time, with a nonzero value, when onJpegError jumps. It has to run before the
  // first libjpeg call that may fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With *out null and *size 0, libjpeg allocates the buffer and enlarges it as needed. The caller
  // then owns it and releases it with free.
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and would reset the quality if it came after
  // jpeg_set_quality.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kThumbQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is not const, but compression merely reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * size_t(w) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string ThumbJPEG(const uint8_t* bgrx, int w, int h) {
  if (w < 1 || h < 1) return "";
  auto [tw, th] = FitEven(w, h, kThumbMaxW, kThumbMaxH);
  // A very long, narrow source may leave no usable size, and then there is no preview.
  if (tw < 1 || th < 1) return "";
  std::vector<uint8_t> rgb = ThumbPixels(bgrx, w, h, tw, th);
  unsigned char* jpg = nullptr;
  unsigned long size = 0;
  bool ok = encodeJPEG(rgb.data(), tw, th, &jpg, &size);
  std::string url;
  if (ok && jpg != nullptr) {
    url = "data:image/jpeg;base64," + base::Base64Encode(base::ByteView(jpg, size));
  }
  // Also runs after a failed encoding. Freeing a null pointer does nothing.
  std::free(jpg);
  return url;
}

// ---- the connection ----

base::Result<std::unique_ptr<X11Conn>> X11Conn::Open(const std::string& display) {
  int screenNum = 0;
  // A null name makes xcb take the display from the DISPLAY variable. screenNum receives the
  // screen number that the name asks for.
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNum);
  if (int code = xcb_connection_has_error(c); code != 0) {
    // xcb_connect returns an object even on failure, and that has to be released as well.
    xcb_disconnect(c);
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    return base::NewError("screen: X11: cannot connect to display " +
                          base::Quote(name ? name : "") + " (xcb error " + std::to_string(code) +
                          ")");
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // The setup lists screens in order, so screen 2 is reached after two steps. The walk stops early
  // if there are fewer.
  for (int i = 0; i < screenNum && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem <= 0 || screenNum < 0) {
    xcb_disconnect(c);
    return base::NewError("screen: X11: no screen");
  }
  std::unique_ptr<X11Conn> x(new X11Conn());
  // From here on the destructor closes the connection.
  x->c_ = c;
  x->root_ = it.data->root;
  x->screenW_ = it.data->width_in_pixels;
  x->screenH_ = it.data->height_in_pixels;
  x->lsbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup);
  // Depth and storage size differ: a depth of 24 is commonly stored in 32 bits. thumb looks up the
  // depth of an image here.
  for (; f.rem > 0; xcb_format_next(&f)) x->bppByDepth_[f.data->depth] = f.data->bits_per_pixel;
  return x;
}

X11Conn::~X11Conn() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

// Asks the server once per name and keeps the answer, including the 0 that stands for a failed
// request. The second request argument, 0, lets the server create a name it does not know yet.
uint32_t X11Conn::Atom(const std::string& name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data()), nullptr));
  uint32_t a = r ? r->atom : 0;
  atoms_[name] = a;
  return a;
}

// The length counts units of 4 bytes, so 1024 reads at most 4096 bytes and longer values are cut.
// A property that is missing or has another type arrives as an empty string; nullopt means that
// the atom or the request failed. The bytes are copied because the reply is freed on return.
std::optional<std::string> X11Conn::Prop(uint32_t window, const std::string& name, uint32_t type,
                                         uint32_t length) {
  uint32_t a = Atom(name);
  if (a == 0) return std::nullopt;
  reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, a, type, 0, length), nullptr));
  if (!r) return std::nullopt;
  int n = xcb_get_property_value_length(r.get());
  if (n < 0) return std::nullopt;
  const char* v = static_cast<const char*>(xcb_get_property_value(r.get()));
  return std::string(v, size_t(n));
}

std::vector<X11Monitor> X11Conn::Monitors() {
  // One entry for the whole screen, used when RandR is absent, older than 1.5, or reports no
  // monitors, so callers get at least one monitor.
  std::vector<X11Monitor> fallback = {
      {.name = "screen", .label = "Monitor", .w = screenW_, .h = screenH_, .primary = true}};
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_randr_id);
  if (ext == nullptr || !ext->present) return fallback;
  reply<xcb_randr_query_version_reply_t> ver(
      xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
  // The request for monitors came with RandR 1.5.
  if (!ver || (ver->major_version == 1 && ver->minor_version < 5)) return fallback;
  // The last argument limits the answer to active monitors.
  reply<xcb_randr_get_monitors_reply_t> mons(
      xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
  if (!mons || xcb_randr_get_monitors_monitors_length(mons.get()) <= 0) return fallback;

  uint32_t stamp = 0;
  std::map<uint32_t, xcb_randr_mode_info_t> modes;
  reply<xcb_randr_get_screen_resources_current_reply_t> res(
      xcb_randr_get_screen_resources_current_reply(
          c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr));
  if (res) {
    // If the resources cannot be read, the stamp stays 0 and modes stays empty, so monitors are
    // still listed but no refresh rate is worked out.
    stamp = res->config_timestamp;
    const xcb_randr_mode_info_t* m = xcb_randr_get_screen_resources_current_modes(res.get());
    int n = xcb_randr_get_screen_resources_current_modes_length(res.get());
    for (int i = 0; i < n; ++i) modes[m[i].id] = m[i];
  }
  const uint32_t edidAtom = Atom("EDID");

  std::vector<X11Monitor> out;
  int count = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* mi = it.data;
    ++count;
    X11Monitor m;
    m.x = mi->x;
    m.y = mi->y;
    m.w = mi->width;
    m.h = mi->height;
    m.primary = mi->primary != 0;
    reply<xcb_get_atom_name_reply_t> an(
        xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, mi->name), nullptr));
    if (an) {
      m.name.assign(xcb_get_atom_name_name(an.get()),
                    size_t(xcb_get_atom_name_name_length(an.get())));
    }
    // The count starts at 1 and includes named monitors, so an unnamed second one becomes
    // "monitor-2".
    if (m.name.empty()) m.name = "monitor-" + std::to_string(count);
    m.label = m.name;
    if (xcb_randr_monitor_info_outputs_length(mi) > 0) {
      // A monitor may span several outputs; the first one supplies the refresh rate and the
      // display name.
      const xcb_randr_output_t out0 = xcb_randr_monitor_info_outputs(mi)[0];
      reply<xcb_randr_get_output_info_reply_t> oi(xcb_randr_get_output_info_reply(
          c_, xcb_randr_get_output_info(c_, out0, stamp), nullptr));
      // A crtc of 0 means that the output is not driving a picture, so there is no mode to look
      // up.
      if (oi && oi->crtc != 0) {
        reply<xcb_randr_get_crtc_info_reply_t> ci(xcb_randr_get_crtc_info_reply(
            c_, xcb_randr_get_crtc_info(c_, oi->crtc, stamp), nullptr));
        if (ci) {
          if (auto mode = modes.find(ci->mode); mode != modes.end()) {
            const auto& md = mode->second;
            m.fps = ModeRefresh(md.dot_clock, md.htotal, md.vtotal, md.mode_flags);
          }
        }
      }
      if (edidAtom != 0) {
        reply<xcb_randr_get_output_property_reply_t> ep(xcb_randr_get_output_property_reply(
            c_,
            xcb_randr_get_output_property(c_, out0, edidAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64,
                                          0, 0),
            nullptr));
        if (ep) {
          int n = xcb_randr_get_output_property_data_length(ep.get());
          const uint8_t* d = xcb_randr_get_output_property_data(ep.get());
          std::string name = EdidName(std::span<const uint8_t>(d, size_t(std::max(n, 0))));
          // The connector name stays in the label so that two displays of the same model can be
          // told apart, as in "Office (DP-1)".
          if (!name.empty()) m.label = name + " (" + m.name + ")";
        }
      }
    }
    out.push_back(std::move(m));
  }
  // A sole monitor counts as primary whatever the server says.
  if (out.size() == 1) out[0].primary = true;
  return out;
}

std::vector<X11Window> X11Conn::Windows(pid_t self) {
  std::vector<X11Window> out;
  // The window manager keeps this list on the root window. One id takes one unit, so up to 4096
  // windows are read.
  auto list = Prop(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 4096);
  if (!list) return out;
  std::vector<uint32_t> excluded;
  for (const char* t : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                        "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                        "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION"}) {
    if (uint32_t a = Atom(t); a != 0) excluded.push_back(a);
  }
  const uint32_t utf8 = Atom("UTF8_STRING");

  for (uint32_t xid : le32s(*list)) {
    reply<xcb_get_window_attributes_reply_t> attr(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, xid), nullptr));
    // Minimized windows are normally unmapped and drop out here, as do windows closed since the
    // list was read.
    if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    bool skip = false;
    // A window may name several types, and one excluded type is enough to skip it. A window
    // without any type is kept.
    if (auto types = Prop(xid, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32)) {
      for (uint32_t t : le32s(*types)) {
        if (std::find(excluded.begin(), excluded.end(), t) != excluded.end()) skip = true;
      }
    }
    if (skip) continue;
    if (auto pid = Prop(xid, "_NET_WM_PID", XCB_ATOM_CARDINAL, 1)) {
      auto v = le32s(*pid);
      // Leaves out the windows of the process given by self. A window that does not state its
      // process id is kept.
      if (v.size() == 1 && v[0] == uint32_t(self)) continue;
    }
    std::string netName;
    if (utf8 != 0) netName = Prop(xid, "_NET_WM_NAME", utf8, 1024).value_or("");
    std::string wmName;
    // The type is left open because WM_NAME may be stored in several encodings, which WindowTitle
    // sorts out.
    if (netName.empty()) wmName = Prop(xid, "WM_NAME", XCB_GET_PROPERTY_TYPE_ANY, 1024).value_or("");
    std::string title = WindowTitle(netName, wmName);
    if (title.empty()) continue;
    reply<xcb_get_geometry_reply_t> geo(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, xid), nullptr));
    // Tiny windows under 16 pixels in either direction are left out.
    if (!geo || geo->width < 16 || geo->height < 16) continue;
    X11Window w;
    w.xid = xid;
    w.title = std::move(title);
    w.w = geo->width;
    w.h = geo->height;
    if (auto cls = Prop(xid, "WM_CLASS", XCB_ATOM_STRING, 256)) {
      // WM_CLASS holds two strings, instance and class, both ended by a zero byte. From
      // "term\0Term\0" this takes "Term". Without a zero byte the app name stays empty.
      size_t z = cls->find('\0');
      if (z != std::string::npos) {
        std::string_view rest = std::string_view(*cls).substr(z + 1);
        size_t z2 = rest.find('\0');
        if (z2 != std::string_view::npos) rest = rest.substr(0, z2);
        w.app = base::ToValidUTF8(rest, "");
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

bool X11Conn::Exists(uint32_t xid) {
  reply<xcb_get_window_attributes_reply_t> attr(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, xid), nullptr));
  // The server answers an unknown window id with an error, which arrives as a null reply. A hidden
  // window still counts as existing.
  return attr != nullptr;
}

base::Result<std::pair<int, int>> X11Conn::Window(uint32_t xid) {
  reply<xcb_get_window_attributes_reply_t> attr(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, xid), nullptr));
  if (!attr) return base::NewError("screen: window " + hexID(xid) + " is gone");
  if (attr->map_state != XCB_MAP_STATE_VIEWABLE) {
    return base::NewError("screen: window " + hexID(xid) + " is not visible (minimized?)");
  }
  reply<xcb_get_geometry_reply_t> geo(
      xcb_get_geometry_reply(c_, xcb_get_geometry(c_, xid), nullptr));
  // The window can be closed between the two requests, so this reply needs its own check.
  if (!geo) return base::NewError("screen: window " + hexID(xid) + " is gone");
  return std::pair<int, int>(geo->width, geo->height);
}

std::string X11Conn::thumb(uint32_t drawable, int x, int y, int w, int h) {
  // Larger sizes do not fit the signed 16-bit coordinates of the protocol.
  if (w < 1 || w > 32767 || h < 1 || h > 32767) return "";
  // The all-ones mask asks for every colour plane. The server refuses the request if part of the
  // area lies off the screen, which gives a null reply.
  reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      c_,
      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y), uint16_t(w),
                    uint16_t(h), ~0u),
      nullptr));
  // ThumbPixels reads blue first in 4 bytes per pixel, which holds for 32-bit pixels with the
  // least significant byte first. Other layouts yield no preview instead of wrong colours.
  if (!img || !lsbFirst_) return "";
  auto bpp = bppByDepth_.find(img->depth);
  if (bpp == bppByDepth_.end() || bpp->second != 32) return "";
  int n = xcb_get_image_data_length(img.get());
  // Makes sure that the reply holds all the bytes ThumbPixels will read.
  if (n < 0 || size_t(n) < size_t(w) * size_t(h) * 4) return "";
  return ThumbJPEG(xcb_get_image_data(img.get()), w, h);
}

// Cuts the area to the screen, as the server would refuse one that reaches past it. On a screen
// 1920 wide, x = -100 with w = 800 becomes x = 0 with width 700. An area wholly outside gives an
// empty string.
std::string X11Conn::clippedRootThumb(int x, int y, int w, int h) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(screenW_, x + w), y1 = std::min(screenH_, y + h);
  if (x1 <= x0 || y1 <= y0) return "";
  return thumb(root_, x0, y0, x1 - x0, y1 - y0);
}

// Monitor positions are already relative to the root window, so no conversion is needed.
std::string X11Conn::MonitorThumb(const X11Monitor& m) { return clippedRootThumb(m.x, m.y, m.w, m.h); }

std::string X11Conn::WindowThumb(const X11Window& w) {
  std::string t = thumb(w.xid, 0, 0, w.w, w.h);
  if (!t.empty()) return t;
  // When the window itself cannot be read, for instance because it is partly off the screen, its
  // place on the root window is captured instead. That picture shows whatever is visible there,
  // including other windows lying on top.
  reply<xcb_translate_coordinates_reply_t> tr(xcb_translate_coordinates_reply(
      c_, xcb_translate_coordinates(c_, w.xid, root_, 0, 0), nullptr));
  if (!tr) return "";
  return clippedRootThumb(tr->dst_x, tr->dst_y, w.w, w.h);
}

}  // namespace voxharbor::screen
