/*
 * Builds the GStreamer pipeline texts for a real capture and for an encoder's self-test, and works
 * out the numbers that go with them: frame size, rate, bitrate, key frame distance and converter
 * threads. An encoder row gives the element, its raw format and a function for its properties;
 * these stay out of the text, which only names the element enc so that it can be found. A size of
 * 0 means unknown: FitEven returns it, PipelineDesc then leaves the size out, AutoKbps falls back
 * to 8000 and SelfTestSize to 1280x720.
 */
#include "client/screen/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace voxharbor::screen {

const base::Error kErrBadElementName =
    base::NewError("screen: invalid encoder element name or format");

namespace {

std::string Dec(int64_t v) { return std::to_string(v); }

const char* Bool(bool v) { return v ? "true" : "false"; }

// PlainName: an element factory name or a format name, which stand in the
// pipeline text without quotes and so must not hold blanks, '!', '=' or
// quotes.
bool PlainName(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

int AtLeast1(int v) { return v < 1 ? 1 : v; }

// config-interval=-1 repeats SPS and PPS with every IDR frame, so a decoder can join at any of
// them; alignment=au makes each buffer one whole access unit.
constexpr std::string_view kH264Tail =
    " ! h264parse config-interval=-1"
    " ! video/x-h264,stream-format=byte-stream,alignment=au";

}  // namespace

std::vector<EncProp> VaProps(int kbps, int, int gop) {
  return {{"rate-control", "cbr"},  {"bitrate", Dec(kbps)},
          {"key-int-max", Dec(std::min(gop, 1024))},
          {"b-frames", "0"},        {"ref-frames", "1"},
          {"target-usage", "6"},    {"aud", "false"}};
}

std::vector<EncProp> VaapiProps(int kbps, int, int gop) {
  return {{"rate-control", "cbr"}, {"bitrate", Dec(kbps)}, {"keyframe-period", Dec(gop)},
          {"max-bframes", "0"},    {"refs", "1"},          {"aud", "false"}};
}

std::vector<EncProp> NvProps(int kbps, int, int gop) {
  // preset is listed twice with different values, so this list must not become a map keyed by
  // name.
  return {{"preset", "p1"},
          {"preset", "low-latency-hp", true},
          {"tune", "ultra-low-latency"},
          {"rc-mode", "cbr"},
          {"bitrate", Dec(kbps)},
          {"gop-size", Dec(gop)},
          {"bframes", "0"},
          {"rc-lookahead", "0"},
          {"zerolatency", "true"},
          {"aud", "false"}};
}

std::vector<EncProp> QsvProps(int kbps, int, int gop) {
  return {{"rate-control", "cbr"}, {"bitrate", Dec(kbps)}, {"gop-size", Dec(gop)},
          {"b-frames", "0"},       {"ref-frames", "1"},    {"target-usage", "6"},
          {"low-latency", "true"}};
}

// The VBV buffer is in milliseconds and about 1.5 frames long: 1500 / 30 fps gives 50. The floor
// of 1 keeps it from reaching 0 above 1500 fps.
std::vector<EncProp> X264Props(int kbps, int fps, int gop) {
  return {{"tune", "zerolatency"},
          {"speed-preset", "ultrafast"},
          {"bframes", "0"},
          {"key-int-max", Dec(gop)},
          {"bitrate", Dec(kbps)},
          {"vbv-buf-capacity", Dec(std::max(1, 1500 / AtLeast1(fps)))},
          {"aud", "false"},
          {"byte-stream", "true"}};
}

// This element takes bits per second where the others take kbit/s. The product is made in 64 bits,
// since 3000000 kbps would overflow an int.
std::vector<EncProp> Openh264Props(int kbps, int, int gop) {
  return {{"usage-type", "screen"},
          {"rate-control", "bitrate"},
          {"bitrate", Dec(int64_t{kbps} * 1000)},
          {"gop-size", Dec(gop)},
          {"complexity", "low"},
          {"scene-change-detection", "false"},
          {"enable-frame-skip", "false"}};
}

const std::vector<EncoderSpec>& EncoderTable() {
  static const std::vector<EncoderSpec> table = {
      {"vah264enc", true, "NV12", VaProps},      {"vah264lpenc", true, "NV12", VaProps},
      {"vaapih264enc", true, "NV12", VaapiProps}, {"nvh264enc", true, "NV12", NvProps},
      {"qsvh264enc", true, "NV12", QsvProps},    {"x264enc", false, "I420", X264Props},
      {"openh264enc", false, "I420", Openh264Props},
  };
  return table;
}

std::string GstQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

base::Result<std::string> PipelineDesc(const EncoderSpec& enc, const CaptureSrc& src, int w,
                                       int h, int fps, int threads, std::string_view convert) {
  if (!PlainName(enc.factory) || !PlainName(enc.format)) return kErrBadElementName;
  fps = AtLeast1(fps);
  threads = AtLeast1(threads);
  std::string d;
  if (src.pipewire) {
    d += "pipewiresrc fd=" + Dec(src.fd);
    if (!src.serial.empty()) {
      d += " target-object=" + GstQuote(src.serial);
    } else {
      d += " path=" + GstQuote(Dec(src.node));
    }
    d += " always-copy=false do-timestamp=true keepalive-time=1000 ! ";
  } else {
    d += "ximagesrc use-damage=false show-pointer=";
    d += Bool(src.cursor);
    // A window id wins over a region; with neither, the whole screen is captured.
    if (src.xid != 0) {
      d += " xid=" + Dec(src.xid);
    } else if (src.w > 0 && src.h > 0) {
      // The end coordinates are inclusive: x 960 with width 960 ends at 1919.
      d += " startx=" + Dec(src.x) + " starty=" + Dec(src.y) +
           " endx=" + Dec(int64_t{src.x} + src.w - 1) + " endy=" + Dec(int64_t{src.y} + src.h - 1);
    }
    d += " ! video/x-raw,framerate=" + Dec(fps) + "/1 ! ";
  }
  if (convert == "videoconvertscale") {
    d += "videoconvertscale name=conv n-threads=" + Dec(threads) + " add-borders=true ! ";
  } else {
    d += "videoconvert name=conv n-threads=" + Dec(threads) + " ! videoscale n-threads=" +
         Dec(threads) + " add-borders=true ! ";
  }
  d += "video/x-raw,format=" + enc.format;
  if (w > 0 && h > 0) d += ",width=" + Dec(w) + ",height=" + Dec(h);
  d += ",pixel-aspect-ratio=1/1";
  // PipeWire frames may come at a varying rate and nothing in this chain evens it out, so a fixed
  // rate is asked of X11 only.
  if (!src.pipewire) d += ",framerate=" + Dec(fps) + "/1";
  // When the encoder lags, the waiting raw frame gives way to the newer one. Dropping before the
  // encoder leaves the H.264 references intact.
  d += " ! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream";
  d += " ! " + enc.factory + " name=enc";
  d += kH264Tail;
  d += " ! appsink name=sink max-buffers=2 drop=true sync=false emit-signals=false "
       "enable-last-sample=false";
  return d;
}

base::Result<std::string> TestPatternDesc(std::string_view format, int w, int h, int fps,
                                          std::string_view factory) {
  if (!PlainName(format) || !PlainName(factory)) return kErrBadElementName;
  // After three frames the stream ends by itself, and the sink's 8 places hold them all.
  std::string d = "videotestsrc num-buffers=3 pattern=smpte ! video/x-raw,format=";
  d += format;
  d += ",width=" + Dec(w) + ",height=" + Dec(h) + ",framerate=" + Dec(AtLeast1(fps)) +
       "/1,pixel-aspect-ratio=1/1 ! ";
  d += factory;
  d += " name=enc";
  d += kH264Tail;
  d += " ! appsink name=sink max-buffers=8 drop=false sync=false emit-signals=false "
       "enable-last-sample=false";
  return d;
}

std::pair<int, int> FitEven(int srcW, int srcH, int maxW, int maxH) {
  if (srcW < 1 || srcH < 1) return {0, 0};
  double s = 1;
  if (maxW > 0 && srcW > maxW) s = double(maxW) / double(srcW);
  // Replaces the first factor, being smaller, so the width still fits: 1920x1080 into 1280x600
  // gives 0.556 and 1066x600, with 1067 made even for the 4:2:0 formats.
  if (maxH > 0 && s * srcH > maxH) s = double(maxH) / double(srcH);
  int w = int(double(srcW) * s + 0.5) & ~1;
  int h = int(double(srcH) * s + 0.5) & ~1;
  if (maxW > 0 && maxW < w) w = maxW & ~1;
  if (maxH > 0 && maxH < h) h = maxH & ~1;
  return {std::max(w, 16), std::max(h, 16)};
}

int ChooseFps(int requested, int sourceFps) {
  int fps = requested;
  // A request of 0 takes the source's rate, and 60 from a 30 fps source becomes 30.
  if (sourceFps > 0 && (fps < 1 || fps > sourceFps)) fps = sourceFps;
  if (fps < 1) fps = 60;
  if (fps > 240) fps = 240;
  return fps;
}

int AutoKbps(int w, int h, int fps) {
  if (w == 0 || h == 0) return 8000;
  // Half the budget ignores the rate: 1920x1080 gives 12441 at 60 fps and 9331 at 30.
  double k = (0.5 + double(fps) * 0.5 / 60) * (double(w) * double(h) * 60 * 0.1 / 1000);
  if (!(k < 80000)) return 80000;  // also catches NaN
  if (k < 1500) return 1500;
  return int(k);
}

int ChooseKbps(int requested, int w, int h, int fps) {
  return requested >= 1 ? requested : AutoKbps(w, h, fps);
}

int ConverterThreads(int processors) { return std::clamp(processors / 2, 1, 4); }

int ConverterThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  // Counts the CPUs this process may run on, which can be fewer than the machine has. If both
  // counts fail, the clamp still gives 1 thread.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = int(std::thread::hardware_concurrency());
  return ConverterThreads(n);
}

int GopFrames(int fps) { return 4 * AtLeast1(fps); }

std::pair<int, int> SelfTestSize(int w, int h) {
  if (w > 0 && h > 0) return {w, h};
  return {1280, 720};
}

}  // namespace voxharbor::screen
