// The application service's file and avatar operations that open a file
// dialog: pick an avatar, pick a file to send, save an attachment.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/codec.h"
#include "base/files.h"
#include "base/text.h"
#include "client/core/client.h"
#include "client/core/config/records_json.h"
#include "client/core/files/avatar_image.h"
#include "client/shell/app_service.h"
#include "client/shell/file_dialogs.h"
#include "client/shell/safe_name.h"
#include "client/shell/save_download.h"
#include "client/shell/shell.h"
#include "proto/messages.h"

namespace voxharbor::shell {

namespace {

// Gives what follows the last slash, so "/home/a/x.png" becomes "x.png". A path without a slash
// comes back whole, and one ending in a slash gives an empty name.
std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// writeAll writes every byte to fd.
base::Error writeAll(int fd, std::string_view data) {
  // write may take fewer bytes than offered, so each round drops the part already written and
  // offers the rest. A signal interruption is retried; a result of 0 counts as failure, which
  // keeps the loop from spinning.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::NewError(std::string("write: ") + std::strerror(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Answers true once the core has accepted the picture and false when the user backs out, so the
// page can tell a canceled dialog from a real error.
OpResult AppService::pickAvatar() {
  auto path = PickAvatarFile(shell_->Window());
  if (!path.ok()) {
    if (DialogCanceled(path.error())) return base::json::Json(false);
    return path.error();
  }
  if (path->empty()) return base::json::Json(false);
  auto data = base::ReadFileMax(*path, static_cast<int64_t>(core::kMaxAvatarInput), core::kErrImageTooLarge);
  if (!data.ok()) return data.error();
  if (base::Error err = core()->SetAvatar(baseName(*path), base::AsText(*data)); err) return err;
  return base::json::Json(true);
}

// A canceled dialog answers with a default Attachment instead of false, so the page decodes the
// same type either way.
OpResult AppService::pickAndUpload() {
  auto path = PickUploadFile(shell_->Window());
  if (!path.ok()) {
    if (DialogCanceled(path.error())) return Encoded(proto::Attachment{});
    return path.error();
  }
  if (path->empty()) return Encoded(proto::Attachment{});
  // Taken after the dialog closes, so the limit is the one in force when the file is read. Zero or
  // less refuses the upload before the file is opened.
  const int64_t limit = core()->GetState().Limits.MaxUploadBytes;
  if (limit <= 0) {
    return proto::NewError(std::string(proto::kCodeForbidden), "file uploads are disabled on this server");
  }
  auto data = base::ReadFileMax(*path, limit, base::kErrFileTooLarge);
  if (!data.ok()) return data.error();
  auto att = core()->UploadFile(baseName(*path), base::AsText(*data));
  if (!att.ok()) return att.error();
  return Encoded(*att);
}

// A blank name, such as " ", is looked up in the core before any dialog opens, so a failed lookup
// ends the operation without asking the user for a path.
OpResult AppService::saveAttachment(const std::string& id, const std::string& givenName, int64_t size) {
  std::string name = givenName;
  if (base::TrimSpace(name).empty()) {
    auto asked = core()->FileName(id);
    if (!asked.ok()) return asked.error();
    name = *asked;
  }
  auto path = PickSavePath(shell_->Window(), SafeSaveName(name, id), shell_->SaveDirectory());
  if (!path.ok()) {
    if (DialogCanceled(path.error())) return base::json::Json(false);
    return path.error();
  }
  if (path->empty()) return base::json::Json(false);
  // SaveDownload supplies the descriptor and the core passes the content on in pieces. A failed
  // write goes back to DownloadFile as the callback's result.
  base::Error err = SaveDownload(*path, [&](int fd) {
    return core()->DownloadFile(id, size, [fd](std::string_view b) { return writeAll(fd, b); }).err;
  });
  if (err) return err;
  // Reached only after a successful save, so a canceled or failed one leaves the remembered
  // directory alone.
  shell_->RememberSaveDirectory(*path);
  return base::json::Json(true);
}

}  // namespace voxharbor::shell
