// The engine service's routing operations over a recording backend and the
// real audio thread on the fake host: application with rollback, refusals,
// the status of the selection, Listen In moved through the service, a running
// engine moved to the devices chosen, changes issued together, and the
// device cache following the host's device events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "../audio/engine_test_support.hpp"
#include "../service/service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

using platform::Direction;
using Calls = std::vector<std::string>;

RoutingPlanInput plan(std::optional<std::string> input, std::optional<std::string> output,
                      std::optional<std::string> monitoring = std::nullopt) {
  return RoutingPlanInput{std::move(input), std::move(output), std::move(monitoring)};
}

class RoutingService : public ServiceFixture {
 protected:
  void SetUp() override {
    host_->add_device(platform::input_device("usb-mic", "USB Microphone"));
    host_->add_device(platform::output_device("phones", "Headphones", 2));
    host_->add_device(platform::output_device("speakers", "Speakers"));
    host_->add_device(platform::output_device("cable-2", "CABLE Input (VB-Audio Virtual Cable)"));
    ServiceFixture::SetUp();
  }

  RoutingPlanInput selection() {
    auto status = service_->routing_status();
    EXPECT_TRUE(status.has_value());
    return status ? status->selection : RoutingPlanInput{};
  }
  void apply_ok(const RoutingPlanInput& p) {
    auto applied = service_->apply_routing_plan(p);
    ASSERT_TRUE(applied.has_value()) << applied.error().display();
  }
  std::shared_ptr<platform::FakeStream> latest(const std::string& endpoint) {
    return host_->latest_stream(endpoint, Direction::Output);
  }
  // Plays one buffer of the primary output; its first channel.
  std::vector<float> pump(const std::string& endpoint, size_t frames, uint16_t channels) {
    std::vector<float> buffer(frames * channels, 9.0f);
    EXPECT_TRUE(latest(endpoint)->pump_output(buffer));
    std::vector<float> first(frames);
    for (size_t f = 0; f < frames; ++f) first[f] = buffer[f * channels];
    return first;
  }
};

TEST_F(RoutingService, OnlyChangedDevicesReachTheBackend) {
  // Nothing selected and nothing asked for: stored as is, no call.
  auto empty = service_->apply_routing_plan(plan(std::nullopt, std::nullopt));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->readiness, RoutingReadiness::NotReady);
  EXPECT_TRUE(empty->warnings.empty());
  EXPECT_TRUE(log_->calls().empty());

  auto applied = service_->apply_routing_plan(plan("wasapi:mic", "wasapi:cable"));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->readiness, RoutingReadiness::Ready);
  EXPECT_EQ(applied->selection, plan("wasapi:mic", "wasapi:cable"));
  EXPECT_EQ(log_->calls(), (Calls{"set_input_device(wasapi:mic)", "set_output_device(wasapi:cable)"}));

  log_->clear();
  apply_ok(plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));

  apply_ok(plan("wasapi:mic", "wasapi:cable-2"));  // no monitoring: cleared
  EXPECT_EQ(log_->calls(), Calls{"set_output_device(wasapi:cable-2)"});
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable-2"));

  // The single-device setters keep the rest of the selection.
  log_->clear();
  ASSERT_TRUE(service_->set_monitoring_device("wasapi:speakers").has_value());
  ASSERT_TRUE(service_->set_input_device("wasapi:usb-mic").has_value());
  ASSERT_TRUE(service_->set_output_device("wasapi:cable").has_value());
  EXPECT_EQ(log_->calls(), (Calls{"set_input_device(wasapi:usb-mic)", "set_output_device(wasapi:cable)"}));
  EXPECT_EQ(selection(), plan("wasapi:usb-mic", "wasapi:cable", "wasapi:speakers"));
}

TEST_F(RoutingService, AFailingOutputChangeRollsBackAndKeepsTheOldSelection) {
  apply_ok(plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));
  log_->clear();
  log_->fail("set_output_device", EngineError::backend_failure("endpoint busy"));

  auto refused = service_->apply_routing_plan(plan("wasapi:usb-mic", "wasapi:cable-2"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EngineError::backend_failure("endpoint busy"));
  EXPECT_EQ(log_->calls(), (Calls{"set_input_device(wasapi:usb-mic)", "set_output_device(wasapi:cable-2)",
                                  "set_input_device(wasapi:mic)", "set_output_device(wasapi:cable)"}));
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));

  // A failing input change rolls back before the output is tried.
  log_->clear();
  log_->failures.clear();
  log_->fail("set_input_device", EngineError::backend_failure("no such endpoint"));
  EXPECT_FALSE(service_->set_input_device("wasapi:usb-mic").has_value());
  EXPECT_EQ(log_->calls(), (Calls{"set_input_device(wasapi:usb-mic)", "set_input_device(wasapi:mic)",
                                  "set_output_device(wasapi:cable)"}));

  // With nothing selected before, there is nothing to roll back to.
  log_->failures.clear();
  service_.reset();
  log_ = std::make_shared<BackendLog>();
  service_ = std::make_unique<EngineService>(make_config());
  log_->fail("set_output_device", EngineError::backend_failure("endpoint busy"));
  EXPECT_FALSE(service_->apply_routing_plan(plan("wasapi:mic", "wasapi:cable")).has_value());
  EXPECT_EQ(log_->calls(), (Calls{"set_input_device(wasapi:mic)", "set_output_device(wasapi:cable)"}));
  EXPECT_EQ(selection(), plan(std::nullopt, std::nullopt));
}

TEST_F(RoutingService, RefusalsChangeNothing) {
  apply_ok(plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));
  log_->clear();
  struct Row {
    RoutingPlanInput plan;
    std::string message;
  };
  const std::vector<Row> rows{
      {plan("wasapi:cable", "wasapi:cable"), "Selected input device is an output endpoint."},
      {plan("wasapi:mic", "wasapi:mic"), "Selected output device is an input endpoint."},
      {plan("wasapi:gone", "wasapi:cable"), "Selected input device is no longer present."},
      {plan("wasapi:mic", "wasapi:cable", "wasapi:mic"), "Selected monitoring device is an input endpoint."},
      {plan(std::nullopt, "wasapi:cable"),
       "clearing input device is not supported in Phase 5a (5d wires the backend clear path)"},
      {plan("wasapi:mic", std::nullopt),
       "clearing output device is not supported in Phase 5a (5d wires the backend clear path)"},
  };
  for (const Row& row : rows) {
    auto refused = service_->apply_routing_plan(row.plan);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), EngineError::invalid_input(row.message));
  }
  EXPECT_EQ(service_->set_input_device(" \t").error(), EngineError::invalid_input("input device id is required"));
  EXPECT_EQ(service_->set_output_device("").error(), EngineError::invalid_input("output device id is required"));
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));

  // Warnings never refuse: a physical output and a monitor on the output.
  auto degraded = service_->apply_routing_plan(plan("wasapi:mic", "wasapi:speakers", "wasapi:speakers"));
  ASSERT_TRUE(degraded.has_value());
  EXPECT_EQ(degraded->readiness, RoutingReadiness::Degraded);
  EXPECT_EQ(degraded->warnings.size(), 2u);
}

// A device plugged in, or one that left, is judged by the list the cache
// holds: the cache follows the host's device events by itself.
TEST_F(RoutingService, TheDeviceCacheFollowsDevicesThatComeAndGo) {
  auto listed = [this](const std::string& id) {
    auto devices = service_->device_snapshot();
    return devices && std::ranges::any_of(*devices, [&](const AudioDeviceInfo& d) { return d.id == id; });
  };
  host_->add_device(platform::output_device("dock", "Dock Speakers"));
  ASSERT_TRUE(wait_until([&] { return listed("wasapi:dock"); })) << "the new device is listed without a refresh";
  EXPECT_TRUE(service_->set_output_device("wasapi:dock").has_value());

  // The status judges the selection against the cache as it is now.
  host_->remove_device("dock");
  ASSERT_TRUE(wait_until([&] { return !listed("wasapi:dock"); }));
  auto status = service_->routing_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->readiness, RoutingReadiness::NotReady);
  EXPECT_EQ(status->warnings,
            (std::vector<RoutingWarning>{{RoutingWarningCode::DeviceDisappeared,
                                          "Selected output device is no longer present.", WarningSeverity::Error}}));
}

TEST_F(RoutingService, APoisonedStateLockAnswersStatePoisoned) {
  poison_state();
  EXPECT_EQ(service_->routing_status().error(), EngineError::state_poisoned());
  EXPECT_EQ(service_->apply_routing_plan(plan("wasapi:mic", "wasapi:cable")).error(), EngineError::state_poisoned());
  EXPECT_EQ(service_->set_monitoring_device(std::nullopt).error(), EngineError::state_poisoned());
  EXPECT_EQ(service_->set_input_device("wasapi:mic").error(), EngineError::state_poisoned());
  EXPECT_TRUE(log_->calls().empty());
}

TEST_F(RoutingService, AStateLockPoisonedDuringTheBackendCallsLeavesTheBackendOnTheNewDevices) {
  apply_ok(plan("wasapi:mic", "wasapi:cable"));
  log_->clear();
  log_->on_call = [this](const std::string& operation) {
    if (operation == "set_output_device") poison_state();
  };
  auto applied = service_->apply_routing_plan(plan("wasapi:usb-mic", "wasapi:cable-2"));
  log_->on_call = nullptr;
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), EngineError::state_poisoned());
  // Both calls went through and nothing was rolled back.
  EXPECT_EQ(log_->calls(), (Calls{"set_input_device(wasapi:usb-mic)", "set_output_device(wasapi:cable-2)"}));
}

TEST_F(RoutingService, RecommendsTheFirstCableSink) {
  auto recommended = service_->recommended_devices();
  ASSERT_TRUE(recommended.has_value());
  EXPECT_EQ(*recommended, (RecommendedVirtualDevices{"wasapi:cable-2", "vb-cable", {"vb-cable"}}));
}

TEST_F(RoutingService, ListenInFollowsTheMonitoringDevice) {
  // While stopped: stored for the next start, nothing opened.
  apply_ok(plan("wasapi:mic", "wasapi:cable"));
  ASSERT_TRUE(service_->set_monitoring_device("wasapi:phones").has_value());
  EXPECT_TRUE(host_->streams().empty());

  ASSERT_TRUE(service_->start().has_value());
  auto phones = latest("phones");
  ASSERT_TRUE(phones && phones->playing());
  EXPECT_EQ(host_->open_stream_count(), 3u);

  // To another device and then to none: the old device closes each time,
  // the primary output keeps playing.
  ASSERT_TRUE(service_->set_monitoring_device("wasapi:speakers").has_value());
  EXPECT_TRUE(phones->closed());
  auto speakers = latest("speakers");
  ASSERT_TRUE(speakers && speakers->playing());
  ASSERT_TRUE(service_->set_monitoring_device(std::nullopt).has_value());
  EXPECT_TRUE(speakers->closed());
  EXPECT_EQ(host_->open_stream_count(), 2u);
  EXPECT_EQ(selection().monitoring_device_id, std::nullopt);
  EXPECT_EQ(pump("cable", 4, 1).size(), 4u);

  // To an id that no longer exists: an error for the page, Listen In off,
  // the id stays selected.
  ASSERT_TRUE(service_->set_monitoring_device("wasapi:phones").has_value());
  auto missing = service_->set_monitoring_device("wasapi:gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            EngineError::backend_failure("Listen In device swap failed: output device not found for id `wasapi:gone`"));
  EXPECT_EQ(missing.error().display(),
            "engine backend failure: Listen In device swap failed: output device not found for id `wasapi:gone`");
  EXPECT_TRUE(latest("phones")->closed());
  EXPECT_EQ(host_->open_stream_count(), 2u);
  EXPECT_EQ(selection().monitoring_device_id, "wasapi:gone");
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());
  EXPECT_TRUE(latest("cable")->playing());
  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(host_->open_stream_count(), 0u);
}

// A change of output while the engine runs moves the voice at once: the run
// is built again on the new devices with the same voice and Listen In, and
// the engine reads Running throughout.
TEST_F(RoutingService, AChangeWhileRunningMovesTheRunningEngine) {
  apply_ok(plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));
  ASSERT_TRUE(service_->start().has_value());
  auto cable = latest("cable");
  auto phones = latest("phones");
  const uint64_t first_run = service_->health()->run_start_ms.load();
  clock_.advance_ms(30000);

  ASSERT_TRUE(service_->set_output_device("wasapi:cable-2").has_value());
  EXPECT_TRUE(cable->closed());
  auto cable_2 = latest("cable-2");
  ASSERT_TRUE(cable_2 && cable_2->playing());
  ASSERT_TRUE(latest("phones") && latest("phones")->playing()) << "Listen In plays on";
  EXPECT_NE(latest("phones"), phones);
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());
  // A new run for the supervisor: its start-up grace begins again.
  EXPECT_GT(service_->health()->run_start_ms.load(), first_run);
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable-2", "wasapi:phones"));

  ASSERT_TRUE(service_->set_input_device("wasapi:usb-mic").has_value());
  EXPECT_TRUE(host_->latest_stream("mic", Direction::Input)->closed());
  ASSERT_TRUE(host_->latest_stream("usb-mic", Direction::Input)->playing());
  EXPECT_EQ(host_->open_stream_count(), 3u);

  // Stopped, a change only waits for the next start.
  ASSERT_TRUE(service_->stop().has_value());
  ASSERT_TRUE(service_->set_output_device("wasapi:cable").has_value());
  EXPECT_EQ(host_->open_stream_count(), 0u);
}

// Devices that cannot run leave the engine where it was, and the selection
// and the backend with it; when the devices it had are gone too, the engine
// says why it stopped.
TEST_F(RoutingService, AChangeWhileRunningThatCannotRunKeepsThePreviousDevices) {
  apply_ok(plan("wasapi:mic", "wasapi:cable"));
  ASSERT_TRUE(service_->start().has_value());
  host_->fail_build("speakers", Direction::Output, "device busy");
  log_->clear();

  auto refused = service_->set_output_device("wasapi:speakers");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "engine backend failure: the engine could not switch to the new devices and stays on the previous ones: "
            "failed to build audio stream: device busy");
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable"));
  EXPECT_EQ(log_->calls(), (Calls{"set_output_device(wasapi:speakers)", "set_input_device(wasapi:mic)",
                                  "set_output_device(wasapi:cable)"}));
  ASSERT_TRUE(latest("cable") && latest("cable")->playing());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());
  EXPECT_TRUE(service_->health()->running.load());

  host_->remove_device("cable");
  auto stranded = service_->set_output_device("wasapi:speakers");
  ASSERT_FALSE(stranded.has_value());
  EXPECT_EQ(stranded.error().display(),
            "engine backend failure: the engine could not switch to the new devices: failed to build audio stream: "
            "device busy");
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::failed("failed to build audio stream: device busy"));
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable")) << "the page shows the choice the engine kept";
  EXPECT_EQ(host_->open_stream_count(), 0u);
  EXPECT_FALSE(service_->health()->running.load()) << "nothing runs for the supervisor to restart";
}

// A Listen In change and an output change issued together, in both orders,
// while the first one is slow (its backend call, or the Listen In device's
// stream, holds): both choices are kept in the backend, the selection and
// the running engine.
TEST_F(RoutingService, AListenInChangeAndAnOutputChangeTogetherKeepBoth) {
  for (const bool output_first : {true, false}) {
    SCOPED_TRACE(output_first ? "output first" : "Listen In first");
    ASSERT_TRUE(service_->stop().has_value());
    apply_ok(plan("wasapi:mic", "wasapi:cable"));
    ASSERT_TRUE(service_->start().has_value());
    log_->clear();

    std::mutex mutex;
    std::condition_variable changed;
    bool second_asked = false;
    bool second_done = false;
    // The first change holds until the second is done, or has had a moment
    // to get in its way (it waits for the first when they are serialised).
    auto hold_first = [&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return second_asked; });
      changed.wait_for(lock, std::chrono::seconds(1), [&] { return second_done; });
    };
    std::atomic<bool> held{false};
    if (output_first) {
      log_->on_call = [&](const std::string& operation) {
        if (operation != "set_output_device" || held.exchange(true)) return;
        hold_first();
      };
    } else {
      host_->hold_builds("phones", Direction::Output);
    }
    auto output = [&] { return service_->set_output_device("wasapi:cable-2"); };
    auto listen_in = [&] { return service_->set_monitoring_device("wasapi:phones"); };
    std::expected<void, EngineError> first_result;
    std::thread first([&] { first_result = output_first ? output() : listen_in(); });
    if (output_first) {
      ASSERT_TRUE(wait_until([&] { return held.load(); }));
    } else {
      ASSERT_TRUE(wait_until([&] { return host_->waiting_builds() == 1; }));
    }
    std::thread second([&] {
      {
        std::lock_guard lock(mutex);
        second_asked = true;
      }
      changed.notify_all();
      auto result = output_first ? listen_in() : output();
      EXPECT_TRUE(result.has_value()) << result.error().display();
      {
        std::lock_guard lock(mutex);
        second_done = true;
      }
      changed.notify_all();
    });
    if (!output_first) {
      std::thread release([&] {
        hold_first();
        host_->release_builds();
      });
      release.join();
    }
    first.join();
    second.join();
    log_->on_call = nullptr;
    ASSERT_TRUE(first_result.has_value()) << first_result.error().display();

    EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable-2", "wasapi:phones"));
    const Calls calls = log_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "set_output_device(wasapi:cable-2)") << "the backend ends on the new output";
    ASSERT_TRUE(latest("cable-2") && latest("cable-2")->playing());
    ASSERT_TRUE(latest("phones") && latest("phones")->playing());
    EXPECT_TRUE(latest("cable")->closed());
    EXPECT_EQ(host_->open_stream_count(), 3u);
  }
}

// Listen In on a device that leaves ends: the selection says nothing plays
// there, the stream is closed, and the page hears the new list.
TEST_F(RoutingService, ListenInOnADeviceThatLeftEnds) {
  auto events = std::make_shared<RecordingEventSink>();
  service_.reset();
  auto config = make_config();
  config.events = events;
  service_ = std::make_unique<EngineService>(std::move(config));
  apply_ok(plan("wasapi:mic", "wasapi:cable", "wasapi:phones"));
  ASSERT_TRUE(service_->start().has_value());
  auto phones = latest("phones");
  ASSERT_TRUE(phones && phones->playing());

  host_->remove_device("phones");
  ASSERT_TRUE(wait_until([&] { return !events->events().empty(); }));
  const auto [name, payload] = events->events().back();
  EXPECT_EQ(name, "qm-devices-changed");
  ASSERT_TRUE(payload.is_array());
  for (const auto& device : payload) EXPECT_NE(device["id"], "wasapi:phones");
  EXPECT_EQ(payload.size(), service_->device_snapshot()->size());
  EXPECT_EQ(selection(), plan("wasapi:mic", "wasapi:cable"));
  EXPECT_TRUE(phones->closed());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());
  EXPECT_TRUE(latest("cable")->playing());
}

}  // namespace
}  // namespace quorvane::engine::testing
