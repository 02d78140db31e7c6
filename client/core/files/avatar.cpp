// The own avatar: set from a picture (made into a PNG, uploaded, then
// announced with "self.update") and cleared.
#include "client/core/errors.h"
#include "client/core/files/avatar_image.h"
#include "client/core/files/file_name.h"
#include "client/core/files/files.h"

namespace voxharbor::core {

base::Error Files::SetAvatar(std::string_view name, std::string_view data) {
  auto png = AvatarPNG(data);
  if (!png.ok()) return png.error();
  auto att = UploadFile(kAvatarUploadName, *png);
  if (!att.ok()) return att.error();
  if (base::Error err = setAvatarID(att->ID); err) return err;
  o_.log.Debug("avatar set", {{"source", SanitizeFilename(name)},
                              {"file", att->ID},
                              {"bytes", static_cast<int64_t>(png->size())}});
  return {};
}

base::Error Files::ClearAvatar() { return setAvatarID(""); }

base::Error Files::setAvatarID(const std::string& id) {
  auto [s, l] = o_.host->current();
  if (!l) return kErrNotConnected;
  proto::SelfUpdate u;
  u.AvatarID = id;  // present also when empty: that removes the avatar
  if (base::Error err = l->conn->Request(s->ctx, proto::kTypeSelfUpdate, u); err) return err;
  std::lock_guard lk(*o_.mu);
  if (!o_.host->isCurrentLocked(s) || s->link != l) return {};
  View& view = o_.host->viewLocked();
  auto me = view.users.find(view.session);
  if (me != view.users.end() && me->second.AvatarID != id) {
    me->second.AvatarID = id;
    o_.host->markUrgentLocked();
  }
  return {};
}

}  // namespace voxharbor::core
