// Choosing the back end (Open) and recognising access denials.
#include <cstdlib>

#include "base/format.h"
#include "base/text.h"
#include "client/audio/internal/device/alsa.h"
#include "client/audio/internal/device/backend.h"
#include "client/audio/internal/device/context_backend.h"
#include "client/audio/internal/device/library_error.h"
#include "client/audio/internal/device/null.h"
#include "client/audio/internal/device/pulse.h"

namespace voxharbor::audio::device {

namespace {

// Folds only ASCII letters and trims only ASCII blanks, so the result doesn't depend on the
// locale: " NULL " becomes "null". A string of nothing but blanks comes back empty, which Open
// treats as no choice made.
std::string trimLower(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n\v\f");
  std::string out(s.substr(b, e - b + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool inTable(std::string_view name) {
  for (const BackendDef& d : kBackendTable)
    if (d.name == name) return true;
  return false;
}

base::Result<std::unique_ptr<Backend>> create(std::string_view name) {
  if (name == "pulseaudio") return ContextBackend::Make("pulseaudio", NewPulseContext);
  if (name == "alsa") return ContextBackend::Make("alsa", NewAlsaContext);
  if (name == "null") return OpenNull(SharedNullSystem());
  // Reached by a name that is in kBackendTable but has no factory above, such as "wasapi".
  return base::Wrap(std::string(name), base::NewError("not available on this platform"));
}

}  // namespace

base::Result<std::unique_ptr<Backend>> Open(std::string_view name) {
  std::string chosen(name);
  // The environment counts only when the argument is empty. The argument itself is matched
  // exactly, so "Null" is refused while the variable may say " NULL ".
  if (chosen.empty()) {
    const char* env = std::getenv(kBackendEnv);
    chosen = trimLower(env ? env : "");
  }
  std::vector<std::string_view> candidates;
  if (!chosen.empty()) {
    if (!inTable(chosen)) {
      return base::NewError("device: unknown audio backend " + base::Quote(chosen));
    }
    // The candidate is a view into chosen, which must stay alive and unchanged until the loop
    // ends.
    candidates.push_back(chosen);
  } else {
    candidates.assign(std::begin(kPlatformOrder), std::end(kPlatformOrder));
  }
  if (candidates.empty()) return base::NewError("device: no audio backend for this platform");
  std::vector<base::Error> errs;
  for (std::string_view c : candidates) {
    base::Result<std::unique_ptr<Backend>> be = create(c);
    // The first back end that opens wins, and the errors of those tried before it are dropped.
    if (be.ok()) return be;
    errs.push_back(be.error());
  }
  return base::Wrap("device: no audio backend available", base::Join(std::move(errs)));
}

bool AccessDenied(const base::Error& err) {
  // Accepts either the layer's own sentinel or a LibraryError anywhere in the chain that carries
  // the denied flag.
  if (base::Is(err, ErrAccessDenied)) return true;
  return base::internal::FindInChain(err, [](const base::ErrorBase* e) {
           auto* lib = dynamic_cast<const LibraryError*>(e);
           return lib && lib->IsAccessDenied();
         }) != nullptr;
}

}  // namespace voxharbor::audio::device
