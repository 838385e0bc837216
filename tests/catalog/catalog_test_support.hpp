#pragma once
// Helpers shared by the voice-library tests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "engine/api/voice_mod_registry.hpp"
#include "platform/net/sha256.hpp"

namespace quorvane::test {

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  // Empty means the variable was not set, so the destructor unsets it again.
  std::optional<std::string> old_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string sha256_hex(const std::string& content) {
  platform::net::Sha256 sha;
  sha.update(std::string_view(content));
  return sha.finish_hex();
}

// Deterministic bytes that differ between seeds.
inline std::string pattern_bytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The factor is odd, so different 32-bit seeds give different start values; the sum wraps modulo
  // 2^32.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    // One xorshift step per byte, keeping the low 8 bits. Seed 0 starts at x = 1, steps to 0x42021
    // and gives 0x21 first.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// Events with the time they arrived.
class TimedEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    std::chrono::steady_clock::time_point at;
  };
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    // Taken before the lock, so waiting for it does not shift the time; events from several
    // threads may therefore be stored slightly out of time order.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload, now});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which stays valid while other threads go on emitting.
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Records the registry calls of the installed-voice commands.
class RecordingRegistry final : public engine::VoiceModRegistry {
 public:
  struct Registration {
    std::string id, model_path, index_path;
    float pitch, index_rate, volume;
  };
  std::vector<Registration> registered;
  std::vector<std::string> unregistered;
  std::optional<engine::EngineError> fail_with;

  std::expected<void, engine::EngineError> register_local_voice_mod(const std::string& id, const std::string& model,
                                                                    const std::string& index, float pitch, float rate,
                                                                    float volume) override {
    // A failing registration is not recorded, while a failing unregistration is: that method
    // stores the id before it looks at fail_with.
    if (fail_with) return std::unexpected(*fail_with);
    registered.push_back({id, model, index, pitch, rate, volume});
    return {};
  }
  std::expected<void, engine::EngineError> unregister_voice_mod(const std::string& id) override {
    unregistered.push_back(id);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
};

}  // namespace quorvane::test
