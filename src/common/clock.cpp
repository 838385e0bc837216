#include "common/clock.hpp"

namespace quorvane {

uint64_t unix_time_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

namespace {
class SystemClock final : public Clock {
 public:
  uint64_t wall_ms() const override { return unix_time_ms(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& system_clock() {
  // Never destroyed: threads the engine leaves to end by themselves may still
  // read it while the process exits.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace quorvane
