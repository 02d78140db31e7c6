/*
 * Defines the screen error values, turns a Source into JSON and back, and builds the back end used
 * where capture is impossible. Both JSON directions run the same Describe, so the field list
 * cannot differ between them. Unsupported settles on one error before it builds the object, which
 * then returns that error from Sources and Start. Supported recognises such an object by its
 * class, not by its name or error.
 */
#include "client/screen/backend.h"

namespace voxharbor::screen {

const base::Error kErrNotSupported =
    base::NewError("screen: sharing is not supported on this system");
const base::Error kErrCanceled = base::NewError("screen: canceled");
const base::Error kErrPortalRefused = base::NewError("screen: the portal refused the request");
const base::Error kErrSourceEnded = base::NewError("screen: the shared source ended");
// Made as a SourceEnded, so base::Is also finds kErrSourceEnded in it; kErrSourceGone is a plain
// error and does not match.
const base::Error kErrWindowClosed =
    base::MakeError<SourceEnded>("screen: the shared window was closed");
const base::Error kErrDesktopEnded =
    base::MakeError<SourceEnded>("screen: the desktop ended the screen share");
const base::Error kErrSourceGone =
    base::NewError("screen: the source is gone (closed or disconnected)");

void ToJSON(base::json::Writer& out, const Source& s) {
  base::json::ObjectWriter w(out);
  Describe(w, s);
}

void FromJSON(base::json::Reader& in, Source& s) {
  base::json::ObjectReader r(in, "source");
  Describe(r, s);
}

namespace {

class unsupportedBackend final : public Backend {
 public:
  explicit unsupportedBackend(base::Error err) : err_(std::move(err)) {}
  std::string Name() override { return "none"; }
  base::Result<std::vector<Source>> Sources(bool) override { return err_; }
  base::Result<StreamPtr> Start(const std::string&, const Options&) override { return err_; }

 private:
  const base::Error err_;
};

}  // namespace

BackendPtr Unsupported(base::Error err) {
  if (!err) {
    err = kErrNotSupported;
  } else if (!base::Is(err, kErrNotSupported)) {
    err = base::Join({kErrNotSupported, err});
  }
  return std::make_shared<unsupportedBackend>(std::move(err));
}

bool Supported(const BackendPtr& backend) {
  return backend && dynamic_cast<unsupportedBackend*>(backend.get()) == nullptr;
}

}  // namespace voxharbor::screen
