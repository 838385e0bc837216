/*
 * Hooks a running shell up to the tests that drive it. started() captures the clock origin, the
 * event sink and the window, and the other methods work from these; window_shown() and
 * admit_page_event() store times that window_state() later reports. Facility calls answer through
 * the callback they are handed, the burst from a thread of its own. The optional socket is a
 * separate path: on_page_query() reads an expression and on_page_answer() later writes the result
 * and closes the connection.
 */
#include "automation_extension.hpp"

#include <gio/gunixsocketaddress.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <string_view>
#include <thread>

#include "shell/webview_shell.hpp"

namespace quorvane::test {

namespace {

using nlohmann::json;

// Invalid UTF-8 in a string is written as the replacement character; the default handler would
// throw instead.
shell::PageAnswer ok_answer(const json& value) {
  return {true, value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// Emits `count` events from each of `threads` threads at once; payload
// {"thread": t, "seq": n}. Answers when all have been queued.
void emit_burst(std::shared_ptr<EventSink> sink, const json& args, shell::PageAnswerFn answer) {
  // A missing or non-string name falls back to the default, and the numbers are clamped: 40
  // threads become 16, a count of -5 becomes 0. With no arguments, 3 threads emit 1000 events
  // each, 3000 in all.
  auto event = args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "test:burst";
  int threads = std::clamp(args.value("threads", 3), 1, 16);
  int count = std::clamp(args.value("count", 1000), 0, 100000);
  // The detached thread owns the sink and the answer, so the caller returns at once and both live
  // until the burst is over.
  std::thread([sink = std::move(sink), event, threads, count, answer = std::move(answer)] {
    std::latch start(threads);
    std::vector<std::thread> emitters;
    emitters.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      // Only t is copied, because the loop changes it. The rest is borrowed from the enclosing
      // thread, which is sound because that thread joins every emitter before it returns.
      emitters.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int n = 0; n < count; ++n) sink->emit(event, nlohmann::ordered_json{{"thread", t}, {"seq", n}});
      });
    }
    for (auto& emitter : emitters) emitter.join();
    answer(ok_answer(nullptr));
  }).detach();
}

// Answers one page query: the script's value, or why there is none.
void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  // This is the reference on_page_query() added; it is released at the end, after the answer has
  // been written.
  auto* connection = static_cast<GSocketConnection*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string line;
  if (value) {
    char* text = jsc_value_to_json(value, 0);
    // The text is already JSON, so it is spliced in as it is; dumping it again would turn it into
    // a quoted string. The expression 1 + 1 yields {"ok":2}.
    line = std::string("{\"ok\":") + (text ? text : "null") + "}";
    g_free(text);
    g_object_unref(value);
  } else {
    line = json{{"err", error ? error->message : "no value"}}.dump();
    if (error) g_error_free(error);
  }
  line += "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
}

gboolean on_page_query(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  // The data is the address of the window_ member, not its value at connect time, so a window
  // destroyed since then reads as null here.
  auto* window = *static_cast<GtkWindow**>(data);
  GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  // Releasing the reader would otherwise close the connection's input stream along with it.
  g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(in), FALSE);
  // The test writes its one line at once; the wait is short.
  char* expression = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
  g_object_unref(in);
  GtkWidget* view = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  // The expression is null when the client closes without sending any text.
  if (!expression || !view || !WEBKIT_IS_WEB_VIEW(view)) {
    g_free(expression);
    const std::string line = json{{"err", "no page"}}.dump() + "\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), line.data(), line.size(), nullptr,
                              nullptr, nullptr);
    return TRUE;
  }
  // The text becomes a function's return value, so it must be one expression: document.title is
  // sent as "return (document.title);".
  const std::string body = std::string("return (") + expression + ");";
  g_free(expression);
  // The call finishes after this handler has returned, so it carries its own reference to the
  // connection.
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_page_answer, g_object_ref(connection));
  return TRUE;
}

}  // namespace

AutomationSettings AutomationSettings::from_env() {
  AutomationSettings settings;
  // Only the exact text 1 counts; "true" or "0" leaves the list empty.
  if (const char* silent = std::getenv("QUORVANE_TEST_SILENT_PAGE"); silent && std::string_view(silent) == "1")
    settings.dropped_page_events = {"qm-ready"};
  // A value of 0 still fills the optional and so asks for a close without delay; only an unset
  // variable means no close.
  if (const char* close = std::getenv("QUORVANE_TEST_CLOSE_AFTER_MS")) settings.close_after_shown_ms = std::atoi(close);
  if (const char* socket = std::getenv("QUORVANE_TEST_PAGE_SOCKET")) settings.page_socket = socket;
  return settings;
}

// Each event is copied into a plain object, whose fields survive conversion to JSON when a test
// reads the list.
std::vector<std::string> AutomationExtension::page_scripts() const {
  // The tests read every content-policy violation of the page from here.
  return {
      "window.__velmorraViolations = [];"
      "document.addEventListener('securitypolicyviolation', (e) => window.__velmorraViolations.push("
      "{directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample}));"};
}

void AutomationExtension::started(shell::Shell& shell, GtkWindow* window) {
  started_at_ = std::chrono::steady_clock::now();
  events_ = shell.events();
  window_ = window;
  // Every later use of the window tests window_ for null, so it must be cleared as soon as the
  // widget goes.
  g_signal_connect(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<AutomationExtension*>(self)->window_ = nullptr; }), this);
  if (!settings_.page_socket.empty()) serve_page_socket();
}

// A failure to bind is only printed, and the application carries on. The handler keeps the address
// of window_, so this object must outlive the service.
void AutomationExtension::serve_page_socket() {
  page_socket_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(settings_.page_socket.c_str());
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(page_socket_), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("[test] cannot serve the page socket %s: %s\n", settings_.page_socket.c_str(), error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  g_signal_connect(page_socket_, "incoming", G_CALLBACK(on_page_query), &window_);
  g_socket_service_start(page_socket_);
}

void AutomationExtension::window_shown(GtkWindow* window) {
  first_shown_ms_ = ms_since_start();
  if (settings_.close_after_shown_ms) {
    // gtk_window_close() goes through the delete-event, so the application's close handling runs,
    // which destroying the widget would bypass.
    g_timeout_add(
        static_cast<guint>(*settings_.close_after_shown_ms),
        [](gpointer target) -> gboolean {
          gtk_window_close(GTK_WINDOW(target));
          return G_SOURCE_REMOVE;
        },
        window);
  }
}

// Each entry in the list swallows one event. With "qm-ready" listed once, the first is refused and
// leaves no time; the second is admitted and its time is recorded.
bool AutomationExtension::admit_page_event(const std::string& name) {
  auto& dropped = settings_.dropped_page_events;
  if (auto drop = std::ranges::find(dropped, name); drop != dropped.end()) {
    dropped.erase(drop);
    return false;
  }
  // try_emplace keeps an existing entry, so repeats do not move the first time.
  first_event_ms_.try_emplace(name, ms_since_start());
  return true;
}

// For an unknown call the result is false and the answer is left untouched, so the caller can
// still use it.
bool AutomationExtension::serve_facility(const std::string& call, const json& args, shell::PageAnswerFn& answer) {
  if (call == "test.emitBurst") {
    emit_burst(events_, args, std::move(answer));
  } else if (call == "test.windowState") {
    answer(ok_answer(window_state()));
  } else if (call == "test.resizeWindow") {
    // As a user's drag would ask; the window keeps its minimum size.
    if (window_) gtk_window_resize(window_, std::max(1, args.value("width", 1)), std::max(1, args.value("height", 1)));
    answer(ok_answer(nullptr));
  } else if (call == "test.closeWindow") {
    // Answered first; the window closes once the answer is on its way.
    answer(ok_answer(nullptr));
    if (window_) {
      // The callback receives this object and reads window_ again, since the window may be
      // destroyed before the idle turn comes.
      g_idle_add(
          [](gpointer self) -> gboolean {
            if (auto* window = static_cast<AutomationExtension*>(self)->window_) gtk_window_close(window);
            return G_SOURCE_REMOVE;
          },
          this);
    }
  } else {
    return false;
  }
  return true;
}

// The steady clock keeps intervals right when the system time is changed.
std::int64_t AutomationExtension::ms_since_start() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at_).count();
}

// Once the window is gone this still answers, with both flags false and a size of 0 by 0. The two
// times are null until their event has happened.
json AutomationExtension::window_state() const {
  bool visible = window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
  bool focused = window_ && gtk_window_is_active(window_);
  int width = 0, height = 0;
  if (window_) gtk_window_get_size(window_, &width, &height);
  json state{{"visible", visible},
             {"focused", focused},
             {"width", width},
             {"height", height},
             {"sinceSetupMs", ms_since_start()},
             {"pid", static_cast<std::int64_t>(getpid())}};
  state["shownAtMs"] = first_shown_ms_ ? json(*first_shown_ms_) : json(nullptr);
  auto ready = first_event_ms_.find("qm-ready");
  state["readyAtMs"] = ready != first_event_ms_.end() ? json(ready->second) : json(nullptr);
  return state;
}

}  // namespace quorvane::test
