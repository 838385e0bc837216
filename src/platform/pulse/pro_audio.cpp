#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "platform/pulse/pulse_host.hpp"

namespace quorvane::platform::pulse {

std::expected<void, ProAudioFailure> join_realtime_class() {
  sched_param param{};
  int policy = SCHED_OTHER;
  // PipeWire's data thread already runs real-time, at the priority the
  // system gives audio: lowering it to ours would only let more in ahead.
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
      ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO || (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR) &&
      param.sched_priority >= kProAudioPriority) {
    return {};
  }
  param.sched_priority = kProAudioPriority;
  int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (rc == 0) return {};
  char buffer[256];
  const char* text = strerror_r(rc, buffer, sizeof buffer);  // GNU form: returns the text
  return std::unexpected(ProAudioFailure{"pthread_setschedparam", text});
}

}  // namespace quorvane::platform::pulse
