/*
 * Shows a native file chooser on the main thread while the calling thread waits for the answer.
 * The public functions differ only in the spec they hand to one shared routine, which posts the
 * dialog's setup and blocks on a future that the response handler fulfils. They must not be called
 * on the main thread: it would wait for a response that only it can deliver.
 */
#include "client/shell/file_dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "base/text.h"
#include "client/shell/ui_thread.h"

namespace voxharbor::shell {

const base::Error kErrDialogCanceled = base::NewError("dialog canceled");

bool DialogCanceled(const base::Error& err) {
  // Judged by the text, so errors from elsewhere count too, and "canceled" and "cancelled" both
  // match. An unset error gives false.
  return err && base::ToLower(err.Message()).find("cancel") != std::string::npos;
}

namespace {

struct DialogSpec {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;
  bool images = false;
  std::string name;
  std::string folder;
};

base::Result<std::string> runDialog(GtkWindow* parent, const DialogSpec& spec) {
  // Shared because a promise cannot be copied, while the posted task and the response handler both
  // need it.
  auto result = std::make_shared<std::promise<base::Result<std::string>>>();
  std::future<base::Result<std::string>> answer = result->get_future();
  // The spec is copied into the task, but parent is a bare pointer, so the window must still exist
  // when the task runs.
  PostToUI([parent, spec, result] {
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
        spec.title.empty() ? nullptr : spec.title.c_str(), parent, spec.action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    if (spec.images) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "Images");
      // Suffixes match in any letter case; "*.png" patterns would hide "A.PNG".
      for (const char* suffix : kImageSuffixes) gtk_file_filter_add_suffix(filter, suffix);
      gtk_file_chooser_add_filter(chooser, filter);
      g_object_unref(filter);
    }
    if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_current_name(chooser, spec.name.c_str());
      if (!spec.folder.empty()) {
        GFile* dir = g_file_new_for_path(spec.folder.c_str());
        // The null error pointer ignores a folder that cannot be set; the dialog is shown all the
        // same.
        gtk_file_chooser_set_current_folder(chooser, dir, nullptr);
        g_object_unref(dir);
      }
    }
    // The handler owns this copy and frees it on its first run. It must run only once, as setting
    // a promise twice throws.
    auto* holder = new std::shared_ptr<std::promise<base::Result<std::string>>>(result);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                       std::unique_ptr<std::shared_ptr<std::promise<base::Result<std::string>>>> h(
                           static_cast<std::shared_ptr<std::promise<base::Result<std::string>>>*>(data));
                       if (response != GTK_RESPONSE_ACCEPT) {
                         (*h)->set_value(kErrDialogCanceled);
                       } else {
                         GFile* f = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
                         // A chosen file without a local path gives null here and so an empty
                         // path, which is a success and not a cancellation.
                         char* path = f ? g_file_get_path(f) : nullptr;
                         (*h)->set_value(std::string(path ? path : ""));
                         g_free(path);
                         if (f) g_object_unref(f);
                       }
                       // GTK does not own a native dialog: destroy takes it off the screen, and
                       // the unref releases the reference obtained on creation.
                       gtk_native_dialog_destroy(d);
                       g_object_unref(d);
                     }),
                     holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  });
  // There is no time limit; the caller waits as long as the dialog is open.
  return answer.get();
}

}  // namespace

base::Result<std::string> PickAvatarFile(GtkWindow* parent) {
  return runDialog(parent, {GTK_FILE_CHOOSER_ACTION_OPEN, "Choose avatar", true, "", ""});
}

base::Result<std::string> PickUploadFile(GtkWindow* parent) {
  return runDialog(parent, {GTK_FILE_CHOOSER_ACTION_OPEN, "Send file", false, "", ""});
}

base::Result<std::string> PickSavePath(GtkWindow* parent, const std::string& suggestedName,
                                       const std::string& startFolder) {
  // The empty title is passed on as null, which leaves the title to GTK.
  return runDialog(parent, {GTK_FILE_CHOOSER_ACTION_SAVE, "", false, suggestedName, startFolder});
}

}  // namespace voxharbor::shell
