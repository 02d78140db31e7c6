// The GStreamer pipeline texts of a screen capture and the rules that derive
// the capture parameters from the source and the user's options.
//
//   int fps = screen::ChooseFps(opts.FPS, src.fps);
//   auto [w, h] = screen::FitEven(src.srcW, src.srcH, opts.MaxW, opts.MaxH);
//   int kbps = screen::ChooseKbps(opts.Kbps, w, h, fps);
//   for (const screen::EncoderSpec& enc : screen::EncoderTable()) {
//     auto desc = screen::PipelineDesc(enc, src, w, h, fps, screen::ConverterThreads(), conv);
//     auto props = enc.props(kbps, fps, screen::GopFrames(fps));
//     ...
//   }
//
// Nothing from outside may change the structure of a pipeline text: numbers
// are written as decimals, the PipeWire serial (from the portal) is written
// in double quotes with GstQuote, the converter is one of two fixed forms,
// and the encoder's element name and pixel format must be plain names
// (letters, digits, '-', '_'), else PipelineDesc fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace voxharbor::screen {

// CaptureSrc: what a pipeline text is built from.
struct CaptureSrc {
  bool pipewire = false;  // a PipeWire stream of the desktop portal, else X11
  int fd = -1;            // PipeWire: the remote's file descriptor
  uint32_t node = 0;      // PipeWire: the stream's node id
  std::string serial;     // PipeWire: the object serial in decimal, "" when none
  uint32_t xid = 0;       // X11: the window to capture, 0 for a region
  int x = 0, y = 0, w = 0, h = 0;  // X11: the region (ignored when xid is set)
  int srcW = 0, srcH = 0;          // source size, 0 when unknown
  int fps = 0;                     // source refresh rate, 0 when unknown
  bool cursor = false;             // X11: draw the pointer
};

// EncProp: one encoder property in GStreamer's text form. An alt entry is
// set only when no earlier property of the same name could be set.
struct EncProp {
  std::string name;
  std::string value;
  bool alt = false;

  friend bool operator==(const EncProp&, const EncProp&) = default;
};

using PropsFunc = std::function<std::vector<EncProp>(int kbps, int fps, int gop)>;

// EncoderSpec: one row of the H.264 encoder table.
struct EncoderSpec {
  std::string factory;  // element factory name
  bool hw = false;      // hardware encoder
  std::string format;   // raw format fed to the encoder: "NV12" or "I420"
  PropsFunc props;      // properties set before playing, in order
};

// The property lists of the encoder families.
std::vector<EncProp> VaProps(int kbps, int fps, int gop);
std::vector<EncProp> VaapiProps(int kbps, int fps, int gop);
std::vector<EncProp> NvProps(int kbps, int fps, int gop);
std::vector<EncProp> QsvProps(int kbps, int fps, int gop);
std::vector<EncProp> X264Props(int kbps, int fps, int gop);
std::vector<EncProp> Openh264Props(int kbps, int fps, int gop);

// EncoderTable: the encoders in order of preference.
const std::vector<EncoderSpec>& EncoderTable();

// kErrBadElementName: "screen: invalid encoder element name or format".
extern const base::Error kErrBadElementName;

// GstQuote writes s in double quotes for a pipeline text: backslashes are
// doubled and double quotes escaped with a backslash.
std::string GstQuote(std::string_view s);

// PipelineDesc: the capture pipeline for enc and src. w, h: output size (0 =
// keep the source's); fps: pipeline frame rate; threads: converter threads;
// convert: "videoconvertscale" when that element exists, else anything,
// which selects videoconvert plus videoscale.
base::Result<std::string> PipelineDesc(const EncoderSpec& enc, const CaptureSrc& src, int w,
                                       int h, int fps, int threads, std::string_view convert);

// TestPatternDesc: the encoder self-test pipeline (three test frames).
base::Result<std::string> TestPatternDesc(std::string_view format, int w, int h, int fps,
                                          std::string_view factory);

// FitEven fits the source into the box maxW × maxH (0 = no limit) keeping its
// aspect, never enlarging, with even sides of at least 16; (0, 0) for an
// unknown source size.
std::pair<int, int> FitEven(int srcW, int srcH, int maxW, int maxH);

// ChooseFps: the pipeline frame rate for a requested rate (< 1 = unset) and
// the source's refresh rate (0 = unknown), within 1..240 (60 by default).
int ChooseFps(int requested, int sourceFps);

// AutoKbps: the automatic bit rate, 0.1 bit per pixel at 60 frames scaled by
// 0.5 + fps/120, within 1500..80000; 8000 when the size is unknown.
int AutoKbps(int w, int h, int fps);

// ChooseKbps: a requested rate >= 1 unchanged, else AutoKbps.
int ChooseKbps(int requested, int w, int h, int fps);

// ConverterThreads: half the logical processors (integer division), within
// 1..4. The overload without argument counts the processors this process
// may run on.
int ConverterThreads(int processors);
int ConverterThreads();

// GopFrames: frames between keyframes, one keyframe every 4 s.
int GopFrames(int fps);

// SelfTestSize: the picture size of the encoder self-test, 1280 × 720 when
// the output size is unknown.
std::pair<int, int> SelfTestSize(int w, int h);

}  // namespace voxharbor::screen
