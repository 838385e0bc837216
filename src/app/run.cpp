#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/command_router.hpp"
#include "app/fatal.hpp"
#include "app/forwarding_event_sink.hpp"
#include "app/setup.hpp"
#include "common/diag.hpp"
#include "engine/control/spawn_engine_sidecar.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/paths/app_paths.hpp"
#include "platform/process/child_process.hpp"
#include "platform/pulse/pulse_cable.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "platform/vcable/registry.hpp"
#include "shell/account_service.hpp"
#include "shell/app_config.hpp"
#include "shell/gl_probe.hpp"
#include "shell/webview_shell.hpp"

namespace quorvane::app {

namespace {

static_assert(shell::config::kIdentifier == std::string_view(platform::kAppIdentifier),
              "the data folder's identifier must be the configured one");

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the generated application context on its own thread with an 8 MiB
// stack and waits for it.
shell::AppContext build_context_on_own_thread(std::optional<shell::AccountServiceOverride> account_service) {
  struct Job {
    std::optional<shell::AccountServiceOverride> account_service;
    std::optional<shell::AppContext> context;
  } job{std::move(account_service), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "quorvane-config");  // at most 15 bytes
        auto* job = static_cast<Job*>(data);
        try {
          job->context.emplace(shell::make_app_context(job->account_service));
        } catch (...) {
          job->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    diag::line("[quorvane] failed to create the generated application context");
    exit_now(kFatalExitCode);
  }
  return std::move(*job.context);
}

// VELMORRA_API_URL: another account service for the page (staging, tests).
// An address that cannot be used is ignored with a line saying why.
std::optional<shell::AccountServiceOverride> account_service_from_env() {
  const char* value = std::getenv("VELMORRA_API_URL");
  auto service = shell::account_service_override(value ? std::optional<std::string>(value) : std::nullopt);
  if (!service) {
    diag::linef("[quorvane] VELMORRA_API_URL ignored: {}", service.error());
    return std::nullopt;
  }
  return *service;
}

shell::ShellOptions shell_options(std::shared_ptr<shell::ShellExtension> extension) {
  shell::ShellOptions options;
  options.extension = std::move(extension);
  if (auto data = platform::app_local_data_dir()) {
    options.web_data_dir = *data / "webview";
    options.web_cache_dir = *data / "webview-cache";
    options.log_dir = *data / "logs";
  }
  return options;
}

}  // namespace

int run(std::shared_ptr<shell::ShellExtension> extension) {
  // How the page paints goes into the environment its web process inherits,
  // so it is chosen first, before any thread of ours exists.
  const std::string painting = shell::set_up_page_painting();
  platform::ignore_sigpipe();
  diag::line(painting);

  // The shell's facilities (dialogs, shortcuts, opener, updater, process
  // control) are part of the shell; the configuration's permissions decide
  // which of them the page may call.
  auto options = shell_options(std::move(extension));

  // Events reach the page once the window exists; the sink exists from the start.
  auto events = std::make_shared<ForwardingEventSink>();

  // The engine service exists before any window: devices enumerated, audio
  // and supervisor threads running.
  auto host = std::make_shared<platform::pulse::PulseHost>();
  auto state = std::make_shared<AppState>();
  state->events = events;
  state->host = host;
  engine::EngineServiceConfig engine_config;
  engine_config.host = host;
  engine_config.make_noise_suppressor = &platform::make_webrtc_noise_suppressor;
  engine_config.sidecar_starter = &engine::start_engine_sidecar_backend;
  engine_config.events = events;  // the device list after the devices changed
  state->service = std::make_shared<engine::EngineService>(std::move(engine_config));
  state->registry = platform::make_system_registry_reader();
  state->cable_installer = std::make_shared<platform::pulse::PulseCableInstaller>();

  auto router = std::make_shared<CommandRouter>(state);
  // A page that cannot be brought back leaves no Stop within reach: the
  // engine stops (as a task, like the page's own Stop) before the shell asks
  // the user to restart or quit.
  options.page_lost = [router] {
    router->dispatch_text("stop_engine", "{}", [](CommandAnswer answer) {
      if (answer.ok) {
        diag::line("[quorvane] the page is lost: engine stopped");
      } else {
        diag::linef("[quorvane] the page is lost, and stopping the engine failed: {}", answer.json);
      }
    });
  };
  shell::CommandHandler commands = [router](std::string_view name, std::string_view args, shell::PageAnswerFn answer) {
    return router->dispatch_text(name, args, [answer = std::move(answer)](CommandAnswer result) {
      answer(shell::PageAnswer{result.ok, std::move(result.json)});
    });
  };

  auto context = build_context_on_own_thread(account_service_from_env());
  if (context.assets.empty())
    diag::line("[quorvane] the page is not built into this program (scripts/build-frontend.sh builds frontend/dist)");

  auto app = shell::Shell::build(std::move(context), std::move(options), std::move(commands),
                                 [state](shell::Shell& shell) { setup(shell, *state); });
  if (!app) fatal("error while running the application: " + app.error());
  events->forward_to((*app)->events());

  int code = (*app)->run();
  // The engine, its children and the detached threads end with the process.
  exit_now(code);
}

}  // namespace quorvane::app
