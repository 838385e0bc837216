#include "engine/audio/audio_thread.hpp"

#include <type_traits>

namespace quorvane::engine {

void run_audio_thread(Receiver<AudioRequest> requests, AudioThreadShared shared) {
  while (auto next = requests.recv()) {
    bool shutdown = false;
    std::visit(
        [&](auto& req) {
          using T = std::decay_t<decltype(req)>;
          if constexpr (std::is_same_v<T, request::Start>) {
            (void)req.reply.send(std::unexpected(AudioError::host("engine start is not available yet")));
          } else if constexpr (std::is_same_v<T, request::Stop>) {
            (void)req.reply.send(StopDone{});
          } else if constexpr (std::is_same_v<T, request::SetMonitoringDevice>) {
            (void)req.reply.send(StartReply{});
          } else if constexpr (std::is_same_v<T, request::Shutdown>) {
            shutdown = true;
          }
        },
        *next);
    if (shutdown) break;
  }
  (void)shared;
}

}  // namespace quorvane::engine
