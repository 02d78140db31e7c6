/*
 * Lets tests judge encoded H.264 by its content: Collect pulls access units from a running stream,
 * and the caller then scans their NAL units or has Decode play them through a separate GStreamer
 * pipeline. NalTypes and FindNal share one start-code scan. gst_init must have run before Decode,
 * since nothing here calls it.
 */
#include "client/screen/testing/gst.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>

namespace voxharbor::screen::testing {

EncoderSpec Row(const std::string& factory) {
  for (const EncoderSpec& e : EncoderTable()) {
    if (e.factory == factory) return e;
  }
  ADD_FAILURE() << "no row " << factory;
  return {};
}

// The limit covers the whole collection, not each unit, and a failed Pop ends it early, so the
// result can hold fewer than n units.
std::vector<AU> Collect(Stream& s, size_t n, base::Duration limit) {
  std::vector<AU> out;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
  while (out.size() < n) {
    auto au = s.Frames().Pop(ctx);
    if (!au.ok()) break;
    out.push_back(std::move(*au));
  }
  cancel();
  return out;
}

namespace {

// nalStarts: offsets of the bytes after each start code.
std::vector<size_t> nalStarts(const std::vector<uint8_t>& au) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 2 < au.size(); ++i) {
    // A four-byte code matches from its second zero: 00 00 00 01 65 gives offset 4.
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      at.push_back(i + 3);
      i += 2;
    }
  }
  return at;
}

}  // namespace

std::vector<int> NalTypes(const std::vector<uint8_t>& au) {
  std::vector<int> types;
  for (size_t at : nalStarts(au)) {
    if (at < au.size()) types.push_back(au[at] & 0x1f);
  }
  return types;
}

// The span points into au, which must outlive it; it is empty when no unit has type t.
std::span<const uint8_t> FindNal(const std::vector<uint8_t>& au, int t) {
  auto at = nalStarts(au);
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] >= au.size() || (au[at[i]] & 0x1f) != t) continue;
    // In 00 00 00 01 67 AA 00 00 00 01 68 the offsets are 4 and 10, so end starts at 7 and drops
    // to 6, leaving 67 AA.
    size_t end = i + 1 < at.size() ? at[i + 1] - 3 : au.size();
    while (end > at[i] && au[end - 1] == 0) --end;  // a four-byte start code's zero
    return std::span<const uint8_t>(au.data() + at[i], end - at[i]);
  }
  return {};
}

Decoded Decode(const std::vector<AU>& aus) {
  Decoded d;
  GError* e = nullptr;
  GstElement* p = gst_parse_launch(
      "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au"
      " ! h264parse ! avdec_h264 ! appsink name=out sync=false",
      &e);
  // gst_parse_launch can report an error and still return a pipeline, so both are released.
  if (e != nullptr) {
    d.error = e->message;
    g_error_free(e);
    if (p) gst_object_unref(p);
    return d;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
  GstElement* out = gst_bin_get_by_name(GST_BIN(p), "out");
  gst_element_set_state(p, GST_STATE_PLAYING);
  for (const AU& au : aus) {
    GstBuffer* b = gst_buffer_new_memdup(au.Data.data(), au.Data.size());
    // The push takes ownership of the buffer, so there is no unref here.
    gst_app_src_push_buffer(GST_APP_SRC(src), b);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  for (;;) {
    GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    if (s == nullptr) break;
    GstCaps* caps = gst_sample_get_caps(s);
    if (caps != nullptr) {
      const GstStructure* st = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(st, "width", &d.w);
      gst_structure_get_int(st, "height", &d.h);
    }
    d.frames++;
    gst_sample_unref(s);
  }
  // Read before the change to NULL, which flushes the pipeline's bus.
  GstBus* bus = gst_element_get_bus(p);
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    d.error = err && err->message ? err->message : "error";
    if (err) g_error_free(err);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(out);
  gst_object_unref(p);
  return d;
}

}  // namespace voxharbor::screen::testing
