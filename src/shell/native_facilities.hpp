#pragma once
// The facilities backed by the platform layers: global shortcuts (X11 key
// grabs), the updater, and the protection of the stored sign-in record.
// Event-loop thread only; slow work (network, keyring) runs on threads of its
// own and answers through the page answer, which may be called from any thread.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "shell/shell_types.hpp"

namespace quorvane::shell {

struct NativeFacilities;

// Made on the first call that needs it; lives as long as the shell.
std::shared_ptr<NativeFacilities> make_native_facilities(std::shared_ptr<EventSink> events);

// Releases every global shortcut the page registered. The grabs belong to the
// document that made them: a new document, or a page whose process ended,
// would otherwise leave the keys swallowed from every other application and
// refuse them to the page's own bindings as "already registered".
void release_shortcuts(NativeFacilities& native);

// Serves "globalShortcut.*", "updater.*" and "protection.*" calls. The call
// was already checked against the permitted list.
void serve_native_facility(NativeFacilities& native, const std::string& call, const nlohmann::json& args,
                           PageAnswerFn answer);

}  // namespace quorvane::shell
