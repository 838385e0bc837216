/*
 * Runs the GTK window around a WebKit view, serves the page from the context's assets and carries
 * messages between page and application. build() prepares the web context, the asset scheme and
 * the bridge; run() creates view and window, loads the page and blocks until the loop ends. A page
 * message is checked in on_script_message, dispatched in handle_page_message and answered through
 * a PendingReply; events to the page reach it through deliver_to_page. The callbacks share one
 * Shell::Impl by raw pointer, so it must keep its address while signals can fire.
 */
#include "shell/webview_shell.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_impl.hpp"
#include "shell/web_policy.hpp"

namespace quorvane::shell {

namespace {

constexpr const char* kLogPrefix = "[shell] ";

// ---------------------------------------------------------------- assets

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The scheme handler also receives addresses with another host under the same scheme; those
  // count as not found, just like a path the assets do not have. A null address becomes "" and
  // fails the origin test.
  auto asset = is_app_uri(uri ? uri : "") ? impl.context.assets.serve(path ? path : "") : std::nullopt;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gssize>(asset->bytes.size());
  // The stream borrows the bytes (there is no free function), so the storage behind them must last
  // until WebKit has read the stream, which may be after this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), size, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", impl.context.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes ownership of the headers here, so they are not freed below, unlike the
  // response and the stream, whose own references are dropped.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---------------------------------------------------------------- replies

// One pending reply to a page message. The page's promise settles when it is
// answered; a reply dropped unanswered settles it with an error.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // Atomic because answers may come from any thread; it also tells the destructor whether the page
  // still waits for a result.
  std::atomic<bool> answered{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // The last owner may let go on any thread, while the reply and the JavaScript context belong
    // to the event-loop thread. The pointers are copied out because this object may be gone when
    // the posted function runs.
    auto* r = reply;
    auto* c = js;
    bool done = answered.load();
    post_to_main([r, c, done] {
      if (!done) webkit_script_message_reply_return_error_message(r, "the call was dropped without an answer");
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

PageAnswerFn answer_to(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](const PageAnswer& answer) {
    // The first answer wins and later ones are dropped without effect, so a handler that answers
    // and then throws does not settle the promise twice.
    if (pending->answered.exchange(true)) return;
    // The answer is already JSON text and is put in unquoted: ok_answer(nullptr) becomes
    // {"ok":null} and err_answer("x") becomes {"err":"x"}. A text that is not valid JSON would
    // spoil the whole reply.
    std::string text = (answer.ok ? "{\"ok\":" : "{\"err\":") + answer.json + "}";
    // The captured `pending` keeps the reply and its context referenced until the value is
    // returned; the destructor then only releases them.
    run_on_main([pending, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  };
}

// ---------------------------------------------------------------- page messages

void handle_page_message(Shell::Impl& impl, const BridgeMessage& message, const PageAnswerFn& answer) {
  switch (message.kind) {
    case BridgeMessage::Kind::Invoke: {
      // A handler that returns true has taken over the answer and may give it later. On false the
      // shell answers itself, so the handler must not have done so. An empty handler counts as not
      // found.
      bool handled = impl.commands && impl.commands(message.name, message.args_json, answer);
      if (!handled) answer(err_answer("Command " + safe_quote(message.name) + " not found"));
      return;
    }
    case BridgeMessage::Kind::Emit: {
      // The extension is asked about each event, even one without listeners, so it sees all that
      // the page emits. A dropped event is still answered with success below, so the page cannot
      // tell the difference.
      bool admitted = !impl.options.extension || impl.options.extension->admit_page_event(message.name);
      if (auto it = impl.listeners.find(message.name); admitted && it != impl.listeners.end()) {
        auto listeners = it->second;  // a listener may register another
        for (auto& listener : listeners) listener(message.value);
      }
      answer(ok_answer(nullptr));
      return;
    }
    case BridgeMessage::Kind::Facility: serve_facility(impl, message.name, message.value, answer); return;
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  // Made before the checks so that each early return has a way to answer. If no answer is ever
  // given, dropping the last copy settles the promise with an error.
  auto answer = answer_to(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
  // Only the application's own page may use the bridge.
  const char* current = impl.view ? webkit_web_view_get_uri(impl.view) : nullptr;
  // After the window is destroyed the view is null, so a message that still arrives ends here too.
  if (!current || !is_app_uri(current)) {
    answer(err_answer("refused: the bridge belongs to the application's page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer(err_answer("malformed bridge message"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string raw(text ? text : "");
  g_free(text);
  // The key changes with each load, so a late message from the previous document no longer carries
  // the current one.
  auto message = read_bridge_message(raw, impl.bridge_key);
  if (!message) {
    answer(err_answer(message.error()));
    return TRUE;
  }
  try {
    handle_page_message(impl, *message, answer);
  } catch (const std::exception& error) {
    // An exception must not travel on into the C code that emitted the signal. It becomes the
    // answer, unless one was already given.
    answer(err_answer(std::string("bridge failure: ") + error.what()));
  }
  return TRUE;
}

// Each document of the page gets the bridge script with a key of its own:
// the scripts are replaced as a load starts, before the new document exists.
void install_page_scripts(Shell::Impl& impl) {
  // The key and the script that contains it must change together: a new key with the old script
  // would leave the page unable to use the bridge. build() calls this once, then on_load_changed
  // at each load start.
  impl.bridge_key = make_bridge_key();
  // Scripts add up in the content manager; without this a new document would also run the bridge
  // scripts of earlier keys. As it clears the settings and extension scripts too, all of them are
  // added again below, bridge first.
  webkit_user_content_manager_remove_all_scripts(impl.content);
  std::string allow = app_origin() + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  std::string source = bridge_script(impl.bridge_key);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(impl.content, script);
  webkit_user_script_unref(script);
  if (!impl.context.page_settings_script.empty()) {
    WebKitUserScript* settings =
        webkit_user_script_new(impl.context.page_settings_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(impl.content, settings);
    webkit_user_script_unref(settings);
  }
  if (impl.options.extension) {
    for (const std::string& extra : impl.options.extension->page_scripts()) {
      WebKitUserScript* added =
          webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(impl.content, added);
      webkit_user_script_unref(added);
    }
  }
}

// A new document starts: the old one's bridge key and global shortcuts go
// with it, so none of its late calls is answered and its keys neither stay
// grabbed from other applications nor keep the new document from binding them.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The later stages of the same load must be ignored: a new key at the commit or the finish would
  // no longer match the script already injected into the document.
  if (event != WEBKIT_LOAD_STARTED) return;
  auto& impl = *static_cast<Shell::Impl*>(data);
  install_page_scripts(impl);
  if (impl.native) release_shortcuts(*impl.native);
}

// ---------------------------------------------------------------- a page that dies

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the application";
  }
  // Reached for a reason value that the switch does not list.
  return "ended";
}

// The page's process ended, for whatever reason: the window shows a frozen
// last frame whose controls do nothing. The page is loaded again (it reads the
// engine's state as it starts); when it keeps dying, the shell gives up on it,
// has the engine stopped and asks the user to restart or quit.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  // Done before the early return, because a dead page cannot react to its shortcuts, whether or
  // not it is loaded again.
  if (impl.native) release_shortcuts(*impl.native);
  if (impl.page_given_up || impl.view != view) return;
  // With 3 reloads a minute, endings at 0, 10 and 20 seconds each load the page again and one at
  // 30 seconds gives up. Had the fourth come at 60 seconds, the first would have expired and the
  // page would load once more.
  if (impl.reloads.allow(ReloadBudget::Clock::now())) {
    diag::linef("{}the page's web process {}; loading the page again", kLogPrefix, termination_text(reason));
    webkit_web_view_load_uri(view, app_start_uri().c_str());
    return;
  }
  diag::linef("{}the page's web process {}, too often to load the page again", kLogPrefix, termination_text(reason));
  // Set before the hook and the dialog, so that a further ending reported meanwhile returns early
  // and does not open a second dialog.
  impl.page_given_up = true;
  if (impl.options.page_lost) impl.options.page_lost();
  show_page_lost_dialog(impl);
}

// ---------------------------------------------------------------- events to the page

void deliver_to_page(Shell::Impl& impl, const std::string& batch) {
  if (!impl.view) return;
  const char* current = webkit_web_view_get_uri(impl.view);
  // The batch is meant for the application's page alone; with any other address, or none yet, it
  // is dropped here and not kept for later.
  if (!current || !is_app_uri(current)) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The batch travels as a named argument and is not pasted into the script, so quotes or line
  // breaks in it need no escaping. The script text stays the same and is built once.
  g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(batch.c_str()));
  static const std::string body =
      "const deliver = window." + std::string(kDeliverFunction) + "; if (deliver) deliver(batch);";
  webkit_web_view_call_async_javascript_function(impl.view, body.c_str(), -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- navigation

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default handling. The cast below depends on this return,
  // since a response decision is not a navigation decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  auto verdict = navigation_verdict(uri);
  // The type matters as well as the address: a request for a new window is ignored even when it
  // points to the application's own page.
  if (verdict == NavigationVerdict::load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Outside links are ignored in the view too, so the page stays where it is while the system
  // opens the address. With a refused address nothing more happens.
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::system_handler) {
    if (auto opened = open_with_system(uri); !opened) diag::line(std::string(kLogPrefix) + opened.error());
  }
  return TRUE;
}

// New windows never open inside the application.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---------------------------------------------------------------- alert, confirm, prompt

struct ScriptDialogState {
  // Holds a reference of its own, taken in on_script_dialog and released in the response handler.
  WebKitScriptDialog* dialog;
  // Null except for a prompt; owned by the dialog widget.
  GtkWidget* entry;
};

void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  auto* state = static_cast<ScriptDialogState*>(data);
  // Escape and closing the dialog also arrive as responses; anything but OK counts as a refusal.
  bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(state->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(state->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text set, a cancelled prompt returns null to the page, which differs from an
      // empty text that was accepted. The entry must be read before the widget is destroyed below.
      if (accepted) webkit_script_dialog_prompt_set_text(state->dialog, gtk_entry_get_text(GTK_ENTRY(state->entry)));
      break;
    default: break;
  }
  // Closing is what lets the waiting page script go on, so the result has to be set before it.
  // After that the reference, the state and the widget are released.
  webkit_script_dialog_close(state->dialog);
  webkit_script_dialog_unref(state->dialog);
  delete state;
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// The page's alert, confirm and prompt as native dialogs, answered when the
// user responds (the event loop keeps running meanwhile).
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // For a view outside a window this returns the topmost widget, not a window, hence the type test
  // before it is used as parent.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* widget =
      gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             webkit_script_dialog_get_message(dialog));
  if (question) gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  // The reference keeps the dialog open after this handler returns; WebKit would otherwise finish
  // it at once, before the user has responded.
  auto* state = new ScriptDialogState{webkit_script_dialog_ref(dialog), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    state->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(state->entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the entry triggers the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(state->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), state->entry);
    gtk_widget_show(state->entry);
  }
  gtk_window_set_title(GTK_WINDOW(widget), std::string(config::kProductName).c_str());
  g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response), state);
  gtk_widget_show(widget);
  return TRUE;
}

// ---------------------------------------------------------------- WebDriver sessions

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the window's existing page instead of a new view. The view is null until
  // run() has created it and again after the window is destroyed.
  return static_cast<Shell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---------------------------------------------------------------- window

void on_window_map(GtkWidget* window, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  // The map signal comes each time the window is shown again; the extension hears only of the
  // first.
  if (impl.shown) return;
  impl.shown = true;
  if (impl.options.extension) impl.options.extension->window_shown(GTK_WINDOW(window));
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  // All WindowHandle copies share this slot, so clearing it turns their later calls into no-ops.
  // Clearing the view likewise stops event delivery and bridge messages.
  impl.main_window->window = nullptr;
  impl.view = nullptr;
  impl.quit(0);
}

GdkRGBA parse_colour(std::string_view text) {
  GdkRGBA colour{0, 0, 0, 1};
  gdk_rgba_parse(&colour, std::string(text).c_str());
  return colour;
}

}  // namespace

void Shell::Impl::quit(int code) {
  exit_code = code;
  // The flag makes a repeated call harmless to the loop: only the first calls gtk_main_quit,
  // though each call stores its exit code. Destroying the window therefore ends the program with
  // 0.
  if (loop_running) {
    loop_running = false;
    gtk_main_quit();
  }
}

void WindowHandle::show() const {
  // The slot is captured by value because the handle may be gone when this runs. The window is
  // tested inside for the same reason: it can be destroyed between the call and its execution.
  run_on_main([slot = slot_] {
    if (slot->window) gtk_widget_show(GTK_WIDGET(slot->window));
  });
}

void WindowHandle::set_focus() const {
  run_on_main([slot = slot_] {
    // Presenting a window also shows it when hidden and restores it when minimised, so both cases
    // return first: focusing must neither reveal the window early nor undo the user's minimising.
    if (!slot->window || !gtk_widget_get_visible(GTK_WIDGET(slot->window))) return;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(slot->window));
    if (native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED)) return;
    gtk_window_present(slot->window);
  });
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  if (impl_->content) {
    // WebKit may hold further references to this object, so the unref need not destroy it. Its
    // handlers carry the Impl pointer and must be disconnected before the Impl is freed.
    g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
    g_object_unref(impl_->content);
  }
  if (impl_->web_context) {
    g_signal_handlers_disconnect_by_data(impl_->web_context, impl_.get());
    g_object_unref(impl_->web_context);
  }
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::build(AppContext context, ShellOptions options,
                                                                CommandHandler commands, SetupHook setup) {
  // Must come before any other GTK or WebKit call. Unlike gtk_init it reports a missing display
  // instead of ending the program, so the caller gets an error text.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  g_set_prgname(std::string(config::kIdentifier).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());

  auto impl = std::make_unique<Impl>(std::move(context));
  impl->options = std::move(options);
  impl->commands = std::move(commands);
  impl->setup = std::move(setup);
  // Stays valid when the unique_ptr moves into the Shell at the end, because the Impl itself does
  // not move on the heap.
  Impl* raw = impl.get();
  impl->events = std::make_shared<PageEventQueue>([raw](const std::string& batch) { deliver_to_page(*raw, batch); });

  // Local storage and caches persist under the application data folder.
  std::string data_dir = impl->options.web_data_dir.string();
  std::string cache_dir = impl->options.web_cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(impl->web_context, scheme.c_str(), serve_scheme_request, raw, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  // Treats the scheme like https, so that the page counts as a secure context; the next call lets
  // cross-origin requests to the scheme follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  bool automation = impl->options.extension && impl->options.extension->allows_automation();
  if (automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), raw);
  }

  // The bridge: injected at document start into the top frame of the
  // application origin only; its message handler answers each message once.
  impl->content = webkit_user_content_manager_new();
  install_page_scripts(*impl);
  std::string handler(kMessageHandlerName);
  // The handler name is the signal's detail, so only messages to that name arrive here. The signal
  // is connected before the name is registered, so no message can come in without a receiver.
  g_signal_connect(impl->content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), raw);
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content, handler.c_str(), nullptr);

  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

int Shell::run() {
  Impl& impl = *impl_;

  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

  bool automated = impl.options.extension && impl.options.extension->allows_automation();
  // The context and the content manager can only be given at construction, hence g_object_new.
  // This must be the same manager that build() gave the scripts and the message handler, or the
  // page would have no bridge.
  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                           "user-content-manager", impl.content, "settings", settings,
                                           "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  GdkRGBA background = parse_colour(config::kWindowBackground);
  // The view and the window's style rule below use the same colour, so the window does not show
  // another one before the page has painted.
  webkit_web_view_set_background_color(impl.view, &background);
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(impl.view, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(impl.view, "script-dialog", G_CALLBACK(on_script_dialog), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);

  // The window "main": hidden and centred until the reveal.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(config::kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config::kWindowWidth, config::kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = config::kWindowMinWidth;
  hints.min_height = config::kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), config::kWindowResizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config::kWindowDecorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: " + std::string(config::kWindowBackground) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The window takes ownership of the view; impl.view is a plain pointer, which on_window_destroy
  // clears.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));
  // Only the view is made visible here. The window itself stays hidden until WindowHandle::show is
  // called.
  gtk_widget_show(GTK_WIDGET(impl.view));
  impl.main_window->window = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &impl);
  g_signal_connect(window, "map", G_CALLBACK(on_window_map), &impl);

  webkit_web_view_load_uri(impl.view, app_start_uri().c_str());

  // The set-up hook runs on the event-loop thread once the loop runs, before
  // any page message is handled (the page is still loading).
  impl.loop_running = true;
  struct SetupCall {
    Shell* shell;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<SetupCall*>(data)->shell;
        auto& impl = *shell->impl_;
        // The extension comes before the set-up hook and is skipped when the window has already
        // been destroyed; the set-up hook runs either way.
        if (impl.options.extension && impl.main_window->window)
          impl.options.extension->started(*shell, impl.main_window->window);
        if (shell->impl_->setup) shell->impl_->setup(*shell);
        // Runs once; removing the source also calls the destroy function, which frees the
        // SetupCall.
        return G_SOURCE_REMOVE;
      },
      new SetupCall{this}, [](gpointer data) { delete static_cast<SetupCall*>(data); });
  gtk_main();
  impl.loop_running = false;
  return impl.exit_code;
}

std::optional<WindowHandle> Shell::window(std::string_view label) const {
  // An unknown label and a destroyed window give the same empty result. A handle obtained earlier
  // stays usable, but does nothing once the window is gone.
  if (label != config::kWindowLabel || !impl_->main_window->window) return std::nullopt;
  return WindowHandle(impl_->main_window);
}

void Shell::listen(std::string event, PageEventListener listener) {
  // Listeners of one event add up and are called in the order of registration. The map has no
  // lock, so this belongs on the event-loop thread.
  impl_->listeners[std::move(event)].push_back(std::move(listener));
}

std::shared_ptr<EventSink> Shell::events() const { return impl_->events; }

}  // namespace quorvane::shell
