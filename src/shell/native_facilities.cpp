/*
 * Serves the page's shortcut, updater and record-protection calls, with serve_native_facility
 * picking the handler by the call's name. Shortcut calls run and answer on the spot on the
 * event-loop thread, while update checks, installs and protection move to detached threads once
 * their first checks pass. A successful update check stores its result in the shared struct back
 * on the event-loop thread, and an install takes its update from there, so a check has to come
 * first. The threads copy or share what they use, so they can outlast the struct.
 */
#include "shell/native_facilities.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "platform/paths/app_paths.hpp"
#include "platform/process/child_process.hpp"
#include "platform/secret_store/record_protector.hpp"
#include "platform/shortcuts/global_shortcuts.hpp"
#include "platform/updater/updater.hpp"
#include "shell/app_config.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_impl.hpp"

namespace quorvane::shell {

namespace shortcuts = platform::shortcuts;
namespace updater = platform::updater;
using nlohmann::json;

// Worker threads hold only weak references to this (and shared ones to the
// parts they use), so it always ends on the event-loop thread, where the key
// grabs must be released.
struct NativeFacilities : std::enable_shared_from_this<NativeFacilities> {
  // An install thread shares this to keep reporting progress after the struct has ended. The
  // shortcut callback holds it weakly.
  std::shared_ptr<EventSink> events;
  std::unique_ptr<shortcuts::GlobalShortcuts> shortcuts;  // event-loop thread only

  // The update of the last check, for downloadAndInstall (event-loop thread).
  std::optional<updater::UpdateInfo> offered;
  // Set on the event-loop thread and cleared on the install thread, which shares the flag because
  // it may outlast the struct.
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);

  // The protector is not thread-safe and its keyring calls may block.
  struct Protection {
    // Held through a whole protect or unprotect call, so these run one at a time while later ones
    // wait on their own threads.
    std::mutex mutex;
    // Null until a protection call makes it under the mutex, then kept for later calls.
    std::unique_ptr<platform::RecordProtector> protector;
  };
  std::shared_ptr<Protection> protection = std::make_shared<Protection>();
};

namespace {

// ---------------------------------------------------------------- shortcuts

void serve_shortcut(NativeFacilities& native, const std::string& call, const json& args, const PageAnswerFn& answer) {
  // The grabber is made by the first shortcut call, whichever it is, and then reused.
  if (!native.shortcuts) {
    std::weak_ptr<EventSink> events = native.events;
    native.shortcuts = shortcuts::make_x11_global_shortcuts([events](const std::string& accelerator,
                                                                     shortcuts::KeyState state) {
      // Key events that come after the sink has ended are dropped.
      if (auto sink = events.lock())
        sink->emit("globalShortcut://event",
                   nlohmann::ordered_json{{"shortcut", accelerator},
                                          {"state", state == shortcuts::KeyState::Pressed ? "Pressed" : "Released"}});
    });
  }
  // Handled before the accelerator is read, because this call takes none.
  if (call == "globalShortcut.unregisterAll") {
    native.shortcuts->unregister_all();
    return answer(ok_answer(nullptr));
  }
  auto accelerator = text_arg(args, "accelerator");
  if (!accelerator) return answer(err_answer(call + " needs an accelerator"));
  if (call == "globalShortcut.isRegistered") return answer(ok_answer(native.shortcuts->is_registered(*accelerator)));
  // Whatever is not "register" by now is taken as an unregister, which relies on the call having
  // been checked against the permitted list.
  auto done = call == "globalShortcut.register" ? native.shortcuts->register_shortcut(*accelerator)
                                                : native.shortcuts->unregister(*accelerator);
  answer(done ? ok_answer(nullptr) : err_answer(done.error().text));
}

// ---------------------------------------------------------------- updater

std::expected<updater::UpdaterConfig, std::string> updater_config() {
  updater::UpdaterConfig config;
  config.endpoint = std::string(config::kUpdaterEndpoint);
  config.public_key = std::string(config::kUpdaterPublicKey);
  config.current_version = std::string(config::kVersion);
  config.user_agent = std::string(config::kProductName) + "/" + std::string(config::kVersion);
  // The one step here that can fail. Callers run it before starting a thread, so the failure is
  // answered at once.
  auto folder = platform::executable_dir();
  if (!folder) return std::unexpected("cannot find the application folder: " + folder.error().text);
  config.app_dir = *folder;
  return config;
}

json update_json(const updater::UpdateInfo& info) {
  return json{{"version", info.version},
              {"currentVersion", info.current_version},
              {"body", info.notes.empty() ? json(nullptr) : json(info.notes)},
              {"date", info.pub_date.empty() ? json(nullptr) : json(info.pub_date)}};
}

void check_for_update(NativeFacilities& native, PageAnswerFn answer) {
  auto config = updater_config();
  if (!config) return answer(err_answer(config.error()));
  // The weak reference is locked only in the work run on the event-loop thread, so this thread
  // never becomes the struct's last owner.
  std::thread([native = native.weak_from_this(), config = std::move(*config), answer = std::move(answer)] {
    auto found = updater::Updater(config).check();
    run_on_main([native, found = std::move(found), answer] {
      if (!found) {
        diag::linef("[quorvane] update check failed: {}", found.error().text);
        return answer(err_answer(found.error().text));
      }
      // A check that finds no update also clears an earlier offer, while a failed check has
      // returned above and leaves the offer as it was.
      if (auto alive = native.lock()) alive->offered = *found;
      // Null tells the page that the check worked but found no update.
      answer(ok_answer(*found ? update_json(**found) : json(nullptr)));
    });
  }).detach();
}

void download_and_install(NativeFacilities& native, PageAnswerFn answer) {
  if (!native.offered) return answer(err_answer("no update to install: check for an update first"));
  auto config = updater_config();
  if (!config) return answer(err_answer(config.error()));
  // exchange sets the flag and answers its old value in one step: a first call gets false and goes
  // on, a second gets true and is refused. It comes after the other checks, so their early returns
  // cannot leave the flag set.
  if (native.installing->exchange(true)) return answer(err_answer("an update is already being installed"));
  // The offer is copied, so a check that finishes during the download can replace it without
  // changing what is being installed.
  std::thread([events = native.events, installing = native.installing, config = std::move(*config),
               update = *native.offered, answer = std::move(answer)] {
    auto emit = [&](const updater::UpdateEvent& event) {
      nlohmann::ordered_json payload;
      switch (event.kind) {
        case updater::UpdateEvent::Kind::Started:
          payload = {{"event", "Started"},
                     {"contentLength", event.content_length ? json(*event.content_length) : json(nullptr)}};
          break;
        case updater::UpdateEvent::Kind::Progress:
          payload = {{"event", "Progress"}, {"chunkLength", event.chunk_length}};
          break;
        case updater::UpdateEvent::Kind::Finished: payload = {{"event", "Finished"}}; break;
      }
      // Emitting straight from the updater's callback needs a sink that accepts calls from any
      // thread, as PageEventQueue does.
      events->emit("updater://download", payload);
    };
    auto installed = updater::Updater(config).download_and_install(update, emit);
    if (installed) {
      diag::linef("[quorvane] update {} installed; it runs after a restart", safe_quote(update.version));
    } else {
      diag::linef("[quorvane] update {} not installed: {}", safe_quote(update.version), installed.error().text);
    }
    *installing = false;
    // The flag is already cleared here, so a page that retries as soon as it hears of a failure is
    // not refused as still installing.
    answer(installed ? ok_answer(nullptr) : err_answer(installed.error().text));
  }).detach();
}

// ---------------------------------------------------------------- protection

void protection(NativeFacilities& native, bool protect, const json& args, PageAnswerFn answer) {
  // The text to protect arrives as "text", the protected form to open as "stored".
  auto text = text_arg(args, protect ? "text" : "stored");
  if (!text) return answer(err_answer(protect ? "protect needs a text" : "unprotect needs a stored text"));
  std::thread([state = native.protection, protect, text = std::move(*text), answer = std::move(answer)]() mutable {
    std::lock_guard lock(state->mutex);
    // If the data folder cannot be found, the protector stays null and the next call tries again.
    if (!state->protector) {
      auto data = platform::app_local_data_dir();
      if (!data) return answer(err_answer("protection unavailable: " + data.error().text));
      state->protector = platform::make_app_record_protector(*data);
    }
    auto result = protect ? state->protector->protect(text) : state->protector->unprotect(text);
    std::fill(text.begin(), text.end(), '\0');
    // The mutex is still held here, so the answer function must not wait for another protection
    // call.
    answer(result ? ok_answer(*result) : err_answer(platform::to_display(result.error())));
  }).detach();
}

}  // namespace

std::shared_ptr<NativeFacilities> make_native_facilities(std::shared_ptr<EventSink> events) {
  // Being owned by a shared pointer is what lets check_for_update take a weak reference to the
  // struct.
  auto native = std::make_shared<NativeFacilities>();
  native->events = std::move(events);
  return native;
}

void release_shortcuts(NativeFacilities& native) {
  // Without an earlier shortcut call there is nothing to release. The grabber itself is kept for
  // the next registration.
  if (native.shortcuts) native.shortcuts->unregister_all();
}

void serve_native_facility(NativeFacilities& native, const std::string& call, const json& args, PageAnswerFn answer) {
  // This handler finishes before it returns, so it borrows the answer function. The others take it
  // over to move it into their threads.
  if (call.starts_with("globalShortcut.")) return serve_shortcut(native, call, args, answer);
  if (call == "updater.check") return check_for_update(native, std::move(answer));
  if (call == "updater.downloadAndInstall") return download_and_install(native, std::move(answer));
  if (call == "protection.protect") return protection(native, true, args, std::move(answer));
  if (call == "protection.unprotect") return protection(native, false, args, std::move(answer));
  // An unknown name still gets an answer, so the page is not left waiting.
  answer(err_answer("facility " + safe_quote(call) + " is not allowed"));
}

}  // namespace quorvane::shell
