/*
 * Turns the core's screen records into JSON, reads a share request back from it, and defines the
 * error values of screen sharing. Each ToJSON opens one object on the given writer and chains a
 * call per key, so the key strings here are the names the reader of the JSON depends on. Only the
 * share request goes both ways; the views and the relay address are written and not read here.
 */
#include "client/core/screen/screen.h"

#include "client/screen/backend.h"

namespace voxharbor::core {

namespace json = base::json;

const base::Error kErrScreenUnavailable =
    base::NewError("screen sharing is not available on this server");
const base::Error kErrScreenUnsupported =
    base::NewError("screen sharing is not supported on this system");
const base::Error& kErrScreenNotSupported = screen::kErrNotSupported;
const base::Error kErrTooManyShares = base::NewError("too many shares");
const base::Error kErrShareNotFound = base::NewError("share not found");
const base::Error kErrNoFrames =
    base::NewError("the capture delivers no picture (the window may be minimized or not drawn)");
const base::Error kErrNoShareID = base::NewError("the server returned no share id");
const base::Error kErrNoStream = base::NewError("screen: capture backend returned no stream");

void ToJSON(json::Writer& out, const ScreenShareRequest& v) {
  json::ObjectWriter w(out);
  w.Field("sourceId", v.SourceID)
      .Field("preset", v.Preset)
      .Field("fps", v.Fps)
      .Field("kbps", v.Kbps)
      .Field("cursor", v.Cursor);
}

// Reads the same keys that ToJSON writes; change both together, or a request written out would no
// longer read back equal.
void FromJSON(json::Reader& in, ScreenShareRequest& v) {
  json::ObjectReader r(in, "ScreenShareRequest");
  r.Field("sourceId", v.SourceID)
      .Field("preset", v.Preset)
      .Field("fps", v.Fps)
      .Field("kbps", v.Kbps)
      .Field("cursor", v.Cursor);
}

// No key is left out here, not even for zero, false or empty values, so a missing nick appears as
// an empty string.
void ToJSON(json::Writer& out, const ScreenView& v) {
  json::ObjectWriter w(out);
  w.Field("id", v.Id)
      .Field("sid", v.Sid)
      .Field("uid", v.Uid)
      .Field("nick", v.Nick)
      .Field("kind", v.Kind)
      .Field("name", v.Name)
      .Field("w", v.W)
      .Field("h", v.H)
      .Field("fps", v.Fps)
      .Field("viewers", v.Viewers)
      .Field("started", v.Started)
      .Field("watching", v.Watching)
      .Field("mine", v.Mine)
      .Field("key", v.Key);
}

// Zero numbers and empty strings are written, except for the last three keys: a share that fails
// before it was live carries "error" and "errorCode" but no "wasLive".
void ToJSON(json::Writer& out, const MyShareView& v) {
  json::ObjectWriter w(out);
  w.Field("local", v.Local)
      .Field("id", v.Id)
      .Field("sourceId", v.SourceId)
      .Field("name", v.Name)
      .Field("kind", v.Kind)
      .Field("w", v.W)
      .Field("h", v.H)
      .Field("fps", v.Fps)
      .Field("kbps", v.Kbps)
      .Field("encoder", v.Encoder)
      .Field("hw", v.Hw)
      .Field("viewers", v.Viewers)
      .Field("status", v.Status)
      .FieldOmitEmpty("error", v.Error)
      .FieldOmitEmpty("errorCode", v.ErrorCode)
      .FieldOmitEmpty("wasLive", v.WasLive);
}

void ToJSON(json::Writer& out, const IPCInfo& v) {
  json::ObjectWriter w(out);
  w.Field("url", v.URL);
}

}  // namespace voxharbor::core
