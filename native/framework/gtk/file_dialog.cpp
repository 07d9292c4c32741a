// The native file and folder dialog (GtkFileChooserNative).
#include "framework/gtk/app_impl.h"
#include "framework/page_paths.h"
#include "framework/plugins.h"

namespace velmo {

namespace {

class FileDialog : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  void handle(const std::string& command, Invoke invoke) override {
    if (command != "open") return invoke.reject("Command plugin:dialog|" + command + " not found");
    // A missing or null "options" key makes json() fail, and the defaults below then apply through
    // an empty object.
    const Json options = invoke.json("options") ? *invoke.json("options") : Json::object();
    const bool directory = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    const std::string title = options.value("title", directory ? "Select folder" : "Select file");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_current_folder(chooser, dialog_start_folder(options, g_get_home_dir()).c_str());
    // Stays empty when the user cancels, which dialog_answer turns into a null answer rather than
    // a rejection.
    std::vector<std::string> chosen;
    // Runs a nested main loop until the user answers, so this method does not return meanwhile,
    // but other window events are still handled.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = files; item; item = item->next) {
        chosen.emplace_back(static_cast<char*>(item->data));
        // The caller owns both the list and each name in it, so each string is freed once copied,
        // and the list cells after the loop.
        g_free(item->data);
      }
      g_slist_free(files);
    }
    // A native dialog is not a widget held by a parent: the reference from its creation is owned
    // here.
    g_object_unref(dialog);
    invoke.resolve(dialog_answer(chosen, multiple));
  }
};

}  // namespace

std::shared_ptr<Plugin> make_file_dialog_plugin() { return std::make_shared<FileDialog>(); }

}  // namespace velmo
