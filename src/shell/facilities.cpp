// The shell facilities the page calls through the bridge: dialogs, the
// opener, process exit and relaunch, the log folder, the clipboard. Global
// shortcuts, the updater and protection are served by native_facilities.
// Event-loop thread only.
#include <algorithm>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "shell/shell_impl.hpp"
#include "shell/web_policy.hpp"

namespace quorvane::shell {

namespace {

using nlohmann::json;

// Absent keys and values of another type count as false: neither 1 nor the text "true" turns an
// option on.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

GtkWindow* main_window(Shell::Impl& shell) { return shell.main_window->window; }

// ---------------------------------------------------------------- file dialogs

struct FileDialog {
  // Lives on the heap from file_dialog until the response handler has answered, because the dialog
  // outlasts the call that opened it.
  PageAnswerFn answer;
  // Decides the shape of the answer: a list of paths, or a single path.
  bool multiple = false;
};

// Ends the dialog's life: it answers, then frees the state and drops the dialog's reference, so
// neither may be used afterwards. Any response but accept answers null.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialog*>(data);
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings belong to the caller. Each path is copied into the JSON value
    // before its string is freed, and the list itself goes last.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* it = files; it; it = it->next) {
      paths.push_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    // With "/a" and "/b" chosen, a multiple dialog answers ["/a", "/b"]; a single one answers just
    // "/a", or null if no file name came back.
    if (state->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  // The answer function lives in the state, so it must run before the delete.
  state->answer(ok_answer(result));
  delete state;
  g_object_unref(dialog);
}

// No filters, or null, is fine. On an error the filters added so far stay on the chooser, so the
// caller must discard the dialog.
std::expected<void, std::string> add_filters(GtkFileChooser* chooser, const json& args) {
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_array()) return std::unexpected("filters must be a list");
  for (const auto& entry : *it) {
    if (!entry.is_object() || !entry.contains("extensions") || !entry["extensions"].is_array())
      return std::unexpected("each filter needs a list of extensions");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(entry, "name").value_or("").c_str());
    for (const auto& extension : entry["extensions"]) {
      if (!extension.is_string()) {
        // The chooser has not taken this filter yet, so it must be released here.
        g_object_unref(filter);
        return std::unexpected("filter extensions must be texts");
      }
      // "png" adds "*.png" and "*.PNG", as the patterns are case-sensitive; a name ending in
      // ".Png" matches neither. An extension without lower-case letters, such as "001", gets one
      // pattern.
      auto pattern = "*." + extension.get<std::string>();
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      std::string upper = pattern;
      std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (upper != pattern) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  return {};
}

// Opens the dialog and returns without waiting; the page's promise is settled later by the
// response handler. Saving ignores "directory" and "multiple", and "directory" turns opening into
// choosing a folder.
void file_dialog(Shell::Impl& shell, const json& args, bool save, PageAnswerFn answer) {
  bool directory = !save && bool_arg(args, "directory");
  bool multiple = !save && bool_arg(args, "multiple");
  auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  auto title = text_arg(args, "title").value_or(save ? "Save" : "Open");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), main_window(shell), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Done before the state is allocated and the answer moved into it, so a failure has just the
  // dialog to release and can still answer here.
  if (auto filters = add_filters(chooser, args); !filters) {
    g_object_unref(dialog);
    answer(err_answer("invalid dialog options: " + filters.error()));
    return;
  }
  // An existing folder becomes the starting folder. For saving, "/tmp/a.txt" is split into "/tmp",
  // used if it exists, and the suggested name "a.txt", which is set either way. For opening, the
  // path is preselected as a file.
  if (auto path = text_arg(args, "defaultPath"); path && !path->empty()) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path->c_str());
    } else if (save) {
      gchar* folder = g_path_get_dirname(path->c_str());
      gchar* name = g_path_get_basename(path->c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(chooser, path->c_str());
    }
  }
  // From here the response handler owns both the state and the dialog.
  auto* state = new FileDialog{std::move(answer), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---------------------------------------------------------------- message dialog

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  // The response code is ignored: OK and closing the window both answer null.
  auto* answer = static_cast<PageAnswerFn*>(data);
  (*answer)(ok_answer(nullptr));
  delete answer;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The answer waits on the heap until the user responds. A kind other than "error" or "warning"
// shows as information.
void message_dialog(Shell::Impl& shell, const json& args, PageAnswerFn answer) {
  auto text = text_arg(args, "text").value_or("");
  auto kind = text_arg(args, "kind").value_or("info");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      main_window(shell), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title").value_or(std::string(config::kProductName)).c_str());
  auto* pending = new PageAnswerFn(std::move(answer));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

// ---------------------------------------------------------------- process

void relaunch(Shell::Impl& shell, const PageAnswerFn& answer) {
  // The new instance starts first: if that fails, this one keeps running and the page gets the
  // reason.
  if (auto started = start_new_instance(); !started) return answer(err_answer(started.error()));
  // The answer goes out before quit, while the shell is still there to pass it on.
  answer(ok_answer(nullptr));
  shell.quit(0);
}

void exit_process(Shell::Impl& shell, const json& args, const PageAnswerFn& answer) {
  auto it = args.find("code");
  // Compared as 64 bits before the cast to int, so 3000000000 is refused and not cut down. The
  // page's exit() without a code sends NaN, which JSON writes as null, and is refused as well.
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN ||
      it->get<std::int64_t>() > INT32_MAX) {
    answer(err_answer("exit needs an integer code"));
    return;
  }
  answer(ok_answer(nullptr));
  shell.quit(static_cast<int>(it->get<std::int64_t>()));
}

}  // namespace

// Follows the link to the running executable and starts it with no arguments, so this process's
// own options are not passed on; the environment is inherited.
std::expected<void, std::string> start_new_instance() {
  GError* error = nullptr;
  gchar* self = g_file_read_link("/proc/self/exe", &error);
  if (!self) {
    std::string text = std::string("relaunch failed: ") + error->message;
    // The message belongs to the error, so it is copied before the error is freed.
    g_error_free(error);
    return std::unexpected(text);
  }
  gchar* argv[] = {self, nullptr};
  bool started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  g_free(self);
  if (!started) {
    std::string text = std::string("relaunch failed: ") + error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

// Success means that xdg-open was started, not that it opened the address: the spawn does not wait
// for its result.
std::expected<void, std::string> open_with_system(const std::string& uri) {
  if (!opener_allows(uri))
    return std::unexpected("refused to open " + safe_quote(uri, kQuotedMessageLimit) +
                           ": only http, https, mailto and tel");
  // The address is a single argument, so the spawn neither splits it at spaces nor expands shell
  // characters. The casts fit the C signature; the strings are not written to.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string text = "cannot open " + safe_quote(uri, kQuotedMessageLimit) + ": " + error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

// The permission table is asked first, then the call is matched by name. Dialogs keep the answer
// function until the user responds, while the exit, opener, log folder and clipboard branches
// answer before returning.
void serve_facility(Shell::Impl& shell, const std::string& call, const json& args, PageAnswerFn answer) {
  if (!shell.context.facility_allowed(call)) {
    // A call outside the table goes to the extension, if there is one. The answer is not moved
    // into that call because it is needed here when the extension returns false.
    if (!shell.options.extension || !shell.options.extension->serve_facility(call, args, answer))
      answer(err_answer("facility " + safe_quote(call) + " is not allowed"));
    return;
  }
  if (call == "dialog.open") return file_dialog(shell, args, false, std::move(answer));
  if (call == "dialog.save") return file_dialog(shell, args, true, std::move(answer));
  if (call == "dialog.message") return message_dialog(shell, args, std::move(answer));
  if (call == "opener.openUrl") {
    auto url = text_arg(args, "url");
    if (!url) return answer(err_answer("openUrl needs a url"));
    auto opened = open_with_system(*url);
    return answer(opened ? ok_answer(nullptr) : err_answer(opened.error()));
  }
  if (call == "process.exit") return exit_process(shell, args, answer);
  if (call == "process.relaunch") return relaunch(shell, answer);
  if (call == "path.appLogDir") return answer(ok_answer(shell.options.log_dir.string()));
  if (call == "clipboard.writeText") {
    auto text = text_arg(args, "text");
    if (!text) return answer(err_answer("writeText needs a text"));
    // The length is given in bytes, not characters.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(), static_cast<gint>(text->size()));
    return answer(ok_answer(nullptr));
  }
  if (call.starts_with("globalShortcut.") || call.starts_with("updater.") || call.starts_with("protection.")) {
    // Created on the first such call and kept in the shell, so later calls meet the same object.
    if (!shell.native) shell.native = make_native_facilities(shell.events);
    return serve_native_facility(*shell.native, call, args, std::move(answer));
  }
  // Reached by a name that the table allows but no branch above serves, so the page still gets an
  // answer.
  answer(err_answer("facility " + safe_quote(call) + " is not allowed"));
}

}  // namespace quorvane::shell
