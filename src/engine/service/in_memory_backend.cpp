/*
 * Simulates an engine by refusing blank arguments and then sleeping, with no record kept of
 * devices, voices or models. Calls therefore need no particular order, and the one thing that
 * changes between them is the import counter, which feeds the ids handed out by
 * import_voice_model.
 */
#include "engine/service/in_memory_backend.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "common/unicode_text.hpp"

namespace quorvane::engine {
namespace {

using std::chrono::milliseconds;

// Shared by all instances in the process and atomic, so imports on different threads draw
// different numbers.
std::atomic<uint32_t> g_import_counter{0};

// The result is at most 999,999,999 (0x3b9ac9ff), which fits the 8 hex digits of an id. A clock
// set before the epoch gives 0, since a negative remainder would turn into a huge unsigned value.
uint32_t subsec_nanos_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return static_cast<uint32_t>(nanos % 1'000'000'000);
}

std::unexpected<EngineError> invalid(const char* text) { return std::unexpected(EngineError::invalid_input(text)); }

}  // namespace

InMemoryEngineBackend::InMemoryEngineBackend(Sleep sleep) : sleep_(std::move(sleep)) {}

void InMemoryEngineBackend::wait(milliseconds duration) const {
  if (sleep_) {
    sleep_(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::expected<void, EngineError> InMemoryEngineBackend::start() {
  wait(milliseconds(280));
  return {};
}

std::expected<void, EngineError> InMemoryEngineBackend::stop() {
  wait(milliseconds(140));
  return {};
}

std::expected<void, EngineError> InMemoryEngineBackend::set_input_device(std::string_view device_id) {
  if (is_blank_unicode(device_id)) return invalid("input device id is required");
  wait(milliseconds(80));
  return {};
}

std::expected<void, EngineError> InMemoryEngineBackend::set_output_device(std::string_view device_id) {
  if (is_blank_unicode(device_id)) return invalid("output device id is required");
  wait(milliseconds(80));
  return {};
}

// Accepts any id, even a blank one, as well as none.
std::expected<void, EngineError> InMemoryEngineBackend::set_voice_mod(std::optional<std::string_view>) {
  wait(milliseconds(60));
  return {};
}

// The checks run before the wait, so a refused request returns at once and uses up no number. A
// blank index path is accepted, as the index is optional.
std::expected<std::string, EngineError> InMemoryEngineBackend::import_voice_model(const ImportRequest& request) {
  if (is_blank_unicode(request.name)) return invalid("voice model name is required");
  if (is_blank_unicode(request.model_type)) return invalid("model type is required");
  if (is_blank_unicode(request.model_path)) return invalid("model file path is required");
  wait(milliseconds(220));
  // fetch_add answers the old value, so the first import gets 1; an old value of 4294967295 gives
  // 0.
  const uint32_t n = g_import_counter.fetch_add(1) + 1;  // wraps after 2^32 imports
  return mint_engine_model_id(n, subsec_nanos_now());
}

std::expected<void, EngineError> InMemoryEngineBackend::delete_voice_model(std::string_view engine_model_id) {
  if (is_blank_unicode(engine_model_id)) return invalid("engine model id is required");
  wait(milliseconds(100));
  return {};
}

std::string mint_engine_model_id(uint32_t counter, uint32_t subsec_nanos) {
  // Counter 1 with 255 nanoseconds gives "eng_00000001_000000ff".
  return fmt::format("eng_{:08x}_{:08x}", counter, subsec_nanos);
}

}  // namespace quorvane::engine
