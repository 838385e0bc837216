#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "platform/pulse/pulse_host.hpp"

namespace quorvane::platform::pulse {

std::expected<void, ProAudioFailure> join_realtime_class() {
  sched_param param{};
  param.sched_priority = kProAudioPriority;
  int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (rc == 0) return {};
  char buffer[256];
  const char* text = strerror_r(rc, buffer, sizeof buffer);  // GNU form: returns the text
  return std::unexpected(ProAudioFailure{"pthread_setschedparam", text});
}

}  // namespace quorvane::platform::pulse
