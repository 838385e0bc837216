#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace quorvane::shell {

namespace {

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Work posted to the loop must not unwind through GLib.
  }
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> work) {
  // Not g_main_context_invoke: from another thread it would run the work on
  // that thread whenever the loop happens not to hold the context.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  post_to_main(std::move(work));
}

void post_to_main(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), destroy_work);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace quorvane::shell
