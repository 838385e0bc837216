// The native dialog shown when the page cannot be brought back: the window's
// own controls are gone, so the choice to restart or quit is the shell's.
// Event-loop thread only.
#include <string>

#include "common/diag.hpp"
#include "shell/shell_impl.hpp"

namespace quorvane::shell {

namespace {

constexpr gint kRestart = 1;
constexpr gint kQuit = 2;

const std::string kProduct(config::kProductName);

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& shell = *static_cast<Shell::Impl*>(data);
  if (response == kRestart) {
    if (auto started = start_new_instance(); !started) {
      // This instance stays, so the user can read why and quit.
      diag::linef("[shell] {}", started.error());
      std::string text = kProduct + " could not restart itself (" + started.error() + "). Quit, then start it again.";
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
      gtk_dialog_set_response_sensitive(dialog, kRestart, FALSE);
      return;
    }
    diag::line("[shell] restarting after the page was lost");
  }
  // Quit, or the dialog closed without a choice: a window without its page
  // has nothing left to offer.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  shell.quit(0);
}

}  // namespace

void show_page_lost_dialog(Shell::Impl& shell) {
  GtkWindow* parent = shell.main_window->window;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_NONE, "%s", (kProduct + "'s window stopped working").c_str());
  const std::string detail =
      "Its page closed unexpectedly several times within a minute. The voice engine is "
      "stopped, so your voice no longer reaches other apps.\n\nRestart " +
      kProduct + " to go on, or quit.";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Quit", kQuit);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ("_Restart " + kProduct).c_str(), kRestart);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRestart);
  gtk_window_set_title(GTK_WINDOW(dialog), kProduct.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &shell);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quorvane::shell
