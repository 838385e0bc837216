#include "app/run.hpp"

#include <signal.h>

#include <memory>

#include "common/diag.hpp"
#include "engine/audio/audio_controller.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/process/child_process.hpp"
#include "platform/pulse/pulse_host.hpp"

namespace quorvane::app {

int run() {
  platform::ignore_sigpipe();

  // Until the window exists the program is the engine alone: it starts the
  // audio thread on the desktop's audio server and waits for a signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto controller = engine::spawn_audio_thread(engine::AudioThreadConfig{
      std::make_shared<platform::pulse::PulseHost>(), &platform::make_webrtc_noise_suppressor});
  diag::line("[quorvane] audio thread running; press Ctrl+C to quit");

  int received = 0;
  sigwait(&stop_signals, &received);
  diag::line("[quorvane] exiting");
  controller.stop();
  return 0;
}

}  // namespace quorvane::app
