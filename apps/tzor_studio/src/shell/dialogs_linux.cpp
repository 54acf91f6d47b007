// The dialogs on GtkFileChooserNative, without a parent window. A request from another thread
// is handed to the GTK thread and waited for.
#include <gtk/gtk.h>

#include <future>

#include <tzor/base/unicode.hpp>

#include "shell/dialogs.hpp"

namespace tzor::studio {
namespace {

// Must run where GTK may be used. gtk_native_dialog_run spins a nested main loop until the user
// answers, so other work on the default context can still be dispatched meanwhile.
DialogOutcome run_on_gui_thread(const DialogRequest& r) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      r.title ? r.title->c_str() : nullptr, nullptr,
      r.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  if (dialog == nullptr) return std::unexpected(std::string("cannot create the file dialog"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (r.directory) (void)gtk_file_chooser_set_current_folder(chooser, r.directory->c_str());
  for (const auto& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    for (const auto& m : f.mime_types) gtk_file_filter_add_mime_type(filter, m.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // Starts out as a cancel; any response but accept, or an accept without a local file name,
  // leaves it that way.
  DialogOutcome out = std::optional<std::string>();
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser)) {
      out = std::optional<std::string>(base::lossy_utf8(path));
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return out;
}

class GtkDialogs final : public Dialogs {
 public:
  DialogOutcome pick(const DialogRequest& request) override {
    // The thread owning the default context must run the dialog in place: waiting on the future
    // there would block the very loop that has to run the job. At main level 0 no gtk_main loop is
    // there to pick a job up.
    if (g_main_context_is_owner(g_main_context_default()) || gtk_main_level() == 0)
      return run_on_gui_thread(request);
    struct Job {
      DialogRequest request;
      std::promise<DialogOutcome> done;
    };
    // The callback owns the job and deletes it after setting the promise, so the future is taken
    // first and the job is not touched once it is handed over.
    auto* job = new Job{request, {}};
    auto result = job->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->done.set_value(run_on_gui_thread(j->request));
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    return result.get();
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_platform_dialogs() {
  return std::make_unique<GtkDialogs>();
}

}  // namespace tzor::studio
