// The ALSA context: device enumeration from the pcm name hints, and
// stream opening.
#include <alsa/asoundlib.h>

#include <cerrno>

#include "client/audio/internal/device/alsa.h"
#include "client/audio/internal/device/alsa_internal.h"
#include "client/audio/internal/device/library_error.h"

namespace voxharbor::audio::device {

namespace alsa {

base::Error Error(int code) {
  const char* text = snd_strerror(code);
  return base::MakeError<LibraryError>("libasound", code, text ? text : "unknown error",
                                       code == -EACCES || code == -EPERM);
}

namespace {

std::string hint(const void* h, const char* id) {
  char* v = snd_device_name_get_hint(h, id);
  if (!v) return {};
  std::string out(v);
  free(v);
  return out;
}

// oneLine joins the lines of a hint's description ("card\nuse") with a
// blank.
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

class Context final : public LibraryContext {
 public:
  base::Result<std::vector<RawDevice>> Enumerate() override;
  base::Result<std::unique_ptr<Stream>> OpenStream(Kind kind, const Config& cfg,
                                                   std::string_view id, Callbacks cb) override {
    return OpenAlsaStream(std::static_pointer_cast<LibraryContext>(shared_from_this()), kind, cfg,
                          id, std::move(cb));
  }
};

base::Result<std::vector<RawDevice>> Context::Enumerate() {
  void** hints = nullptr;
  const int rc = snd_device_name_hint(-1, "pcm", &hints);
  if (rc < 0) return Error(rc);
  std::vector<RawDevice> out;
  for (void** h = hints; *h && out.size() < kMaxDevices; ++h) {
    const std::string name = hint(*h, "NAME");
    if (name.empty()) continue;
    const std::string desc = oneLine(hint(*h, "DESC"));
    const std::string io = hint(*h, "IOID");  // empty: both directions
    const bool isDefault = name == "default";
    if (io.empty() || io == "Input") out.push_back({Kind::Capture, name, desc.empty() ? name : desc, isDefault});
    if (io.empty() || io == "Output") out.push_back({Kind::Playback, name, desc.empty() ? name : desc, isDefault});
  }
  snd_device_name_free_hint(hints);
  return out;
}

// quiet drops libasound's own messages: every failure reaches the caller
// as an error value with its text.
void quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

}  // namespace alsa

base::Result<std::shared_ptr<LibraryContext>> NewAlsaContext() {
  snd_lib_error_set_handler(alsa::quiet);
  return std::shared_ptr<LibraryContext>(std::make_shared<alsa::Context>());
}

}  // namespace voxharbor::audio::device
