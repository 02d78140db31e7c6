// The three file dialogs of the application service, shown with
// GtkFileChooserNative (a portal dialog where the desktop has one). Each
// call comes from an operation's task and waits while the main thread
// shows the dialog.
//
//   auto path = PickAvatarFile(parent);       // "Choose avatar", images only
//   if (!path.ok() && DialogCanceled(path.error())) return false;
//
// A cancelled or closed dialog is the error kErrDialogCanceled ("dialog
// canceled"); a dialog that returns no path gives an empty path.
#pragma once

#include <string>

#include "base/error.h"

typedef struct _GtkWindow GtkWindow;

namespace voxharbor::shell {

extern const base::Error kErrDialogCanceled;  // "dialog canceled"

// DialogCanceled: an error whose text, lower-cased, contains "cancel".
bool DialogCanceled(const base::Error& err);

// kImagePatterns: the suffixes of the avatar picker's "Images" filter
// (matched without regard to letter case).
inline constexpr const char* kImageSuffixes[] = {"png", "jpg", "jpeg", "gif", "webp"};

base::Result<std::string> PickAvatarFile(GtkWindow* parent);
base::Result<std::string> PickUploadFile(GtkWindow* parent);
base::Result<std::string> PickSavePath(GtkWindow* parent, const std::string& suggestedName,
                                       const std::string& startFolder);

}  // namespace voxharbor::shell
