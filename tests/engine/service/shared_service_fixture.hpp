#pragma once
// The service fixture with the service held by a shared owner (the recovery
// dispatcher and the live-swap thread reach it through one), a recording
// event sink and collected diagnostic lines.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"
#include "common/event_sink.hpp"
#include "service_fixture.hpp"

namespace quorvane::engine::testing {

class SharedServiceFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    service_.reset();
    rebuild({});
    diag::set_observer([this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    shared_.reset();
    ServiceFixture::TearDown();
    diag::set_observer(nullptr);
  }
  // A fresh service over the same host with these environment variables.
  void rebuild(std::map<std::string, std::string> env) {
    shared_.reset();
    EngineServiceConfig config = make_config();
    config.env = env_of(std::move(env));
    shared_ = std::make_shared<EngineService>(std::move(config));
  }
  void select_devices() {
    auto state = shared_->lock_state();
    ASSERT_TRUE(state.has_value());
    (**state).input_device_id = "wasapi:mic";
    (**state).output_device_id = "wasapi:cable";
  }
  std::vector<std::string> lines_with(std::string_view prefix) {
    std::lock_guard lock(lines_mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Waits (generously, as a deadlock guard) until `done` holds.
  static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  size_t event_count(const std::string& name) {
    size_t n = 0;
    for (const auto& [event, payload] : sink_->events()) n += event == name;
    return n;
  }

  std::shared_ptr<EngineService> shared_;
  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane::engine::testing
