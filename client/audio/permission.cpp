/*
 * Puts a permission check in front of capture opens and makes access denials recognisable as
 * ErrMicrophoneAccessDenied. openPlatformBackend wraps the chosen back end in PermissionBackend,
 * whose capture streams come back inside PermissionStream, because a denial may show up only at
 * Start. Both classes own what they wrap and send their errors through permissionError.
 */
#include "client/audio/permission.h"

#include "client/audio/internal/micperm/micperm.h"

namespace voxharbor::audio {

namespace {

using device::ErrMicrophoneAccessDenied;

class PermissionStream final : public device::Stream {
 public:
  explicit PermissionStream(std::unique_ptr<device::Stream> inner) : inner_(std::move(inner)) {}
  void Close() override { inner_->Close(); }
  base::Error Start() override { return permissionError(inner_->Start()); }
  device::StreamFormat Format() const override { return inner_->Format(); }

 private:
  std::unique_ptr<device::Stream> inner_;
};

class PermissionBackend final : public device::Backend {
 public:
  PermissionBackend(std::unique_ptr<device::Backend> inner, PermissionQuery denied)
      : inner_(std::move(inner)), denied_(std::move(denied)) {}
  base::Error Close() override { return inner_->Close(); }
  base::Result<std::vector<device::Info>> Devices(device::Kind kind) override {
    return inner_->Devices(kind);
  }
  std::string Name() const override { return inner_->Name(); }
  base::Result<std::unique_ptr<device::Stream>> Open(device::Kind kind, const device::Config& cfg,
                                                     device::Callbacks cb) override {
    // Playback gets the inner stream itself, so its Start errors are never relabelled either.
    if (kind != device::Kind::Capture) return inner_->Open(kind, cfg, std::move(cb));
    // The query runs anew on each capture open, so a changed answer takes effect without
    // rebuilding the back end.
    if (auto [denied, detail] = denied_(); denied) {
      return base::WrapText(ErrMicrophoneAccessDenied.Message() + ": " + detail,
                            ErrMicrophoneAccessDenied);
    }
    base::Result<std::unique_ptr<device::Stream>> s = inner_->Open(kind, cfg, std::move(cb));
    if (!s.ok()) return permissionError(s.error());
    return std::unique_ptr<device::Stream>(new PermissionStream(std::move(*s)));
  }

 private:
  std::unique_ptr<device::Backend> inner_;
  PermissionQuery denied_;
};

}  // namespace

base::Error permissionError(const base::Error& err) {
  if (!err || !device::AccessDenied(err) || base::Is(err, ErrMicrophoneAccessDenied)) return err;
  // Joining both errors lets base::Is match the general denial as well as the original cause.
  return base::WrapText(ErrMicrophoneAccessDenied.Message() + ": " + err.Message(),
                        base::Join({ErrMicrophoneAccessDenied, err}));
}

std::unique_ptr<device::Backend> WithPermission(std::unique_ptr<device::Backend> be,
                                                PermissionQuery denied) {
  return std::make_unique<PermissionBackend>(std::move(be), std::move(denied));
}

base::Result<std::unique_ptr<device::Backend>> openPlatformBackend() {
  base::Result<std::unique_ptr<device::Backend>> be = device::Open("");
  // The ok() test must come first, since a failed result holds no back end to ask for its name.
  if (!be.ok() || (*be)->Name() == "null") return be;
  return WithPermission(std::move(*be), micperm::Denied);
}

}  // namespace voxharbor::audio
