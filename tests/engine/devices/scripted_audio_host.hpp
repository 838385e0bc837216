/*
 * Answers device queries from plain public fields that a test fills in before it calls the code
 * under test. scripted_device makes a device that can be read in full, and the test then
 * overwrites single fields with errors. The host hands out shared pointers, so one device can
 * stand in both lists and be a default, and a later change to it is seen everywhere. Listings by
 * direction are counted, which lets a test prove that a listing did not take place.
 */
#pragma once
// A small scripted audio host for device-record tests: every property of a
// device can be made unreadable, and each direction's listing can fail on its
// own. Streams are never built.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"

namespace quorvane::testing {

// Each query returns a copy of its field, so the same question can be asked again with the same
// answer. Apart from id_text, the fields start as errors, and a test has to set what it wants to
// be readable.
struct ScriptedDevice final : platform::AudioDevice {
  std::expected<std::string, platform::HostError> id_text;
  std::expected<std::string, platform::HostError> friendly = std::unexpected(platform::HostError{"no friendly name"});
  std::expected<std::string, platform::HostError> desc = std::unexpected(platform::HostError{"no description"});
  std::expected<platform::StreamConfig, platform::HostError> input_config =
      std::unexpected(platform::HostError{"no input config"});
  std::expected<platform::StreamConfig, platform::HostError> output_config =
      std::unexpected(platform::HostError{"no output config"});

  std::expected<std::string, platform::HostError> id() const override { return id_text; }
  std::expected<std::string, platform::HostError> friendly_name() const override { return friendly; }
  std::expected<std::string, platform::HostError> description() const override { return desc; }
  std::expected<platform::StreamConfig, platform::HostError> default_config(
      platform::Direction direction) const override {
    // The two directions are kept apart so that a test can make one unreadable and leave the
    // other.
    return direction == platform::Direction::Input ? input_config : output_config;
  }
  std::expected<std::vector<platform::ConfigRange>, platform::HostError> supported_configs(
      platform::Direction) const override {
    // An empty list is a success: the device answers but offers no ranges.
    return std::vector<platform::ConfigRange>{};
  }
  std::expected<std::unique_ptr<platform::AudioStream>, platform::HostError> build_input_stream(
      const platform::StreamSettings&, platform::InputCallback, platform::StreamErrorCallback) override {
    return std::unexpected(platform::HostError{"scripted devices build no streams"});
  }
  std::expected<std::unique_ptr<platform::AudioStream>, platform::HostError> build_output_stream(
      const platform::StreamSettings&, platform::OutputCallback, platform::StreamErrorCallback) override {
    return std::unexpected(platform::HostError{"scripted devices build no streams"});
  }
};

// A readable device: id "wasapi:<endpoint>", a friendly name and a default
// configuration in both directions.
inline std::shared_ptr<ScriptedDevice> scripted_device(const std::string& endpoint, const std::string& name,
                                                       uint16_t channels = 2, uint32_t rate = 48000) {
  auto device = std::make_shared<ScriptedDevice>();
  // The prefix equals the name() of ScriptedAudioHost, so "mic" becomes "wasapi:mic", the form in
  // which enumerated ids are expected.
  device->id_text = "wasapi:" + endpoint;
  // The description stays an error, so a test that also makes the friendly name unreadable gets a
  // device without any label.
  device->friendly = name;
  platform::StreamConfig config{platform::SampleFormat::F32, channels, rate, {}};
  device->input_config = config;
  device->output_config = config;
  return device;
}

// Holds the two lists, an optional error for each and the defaults. A default pointer left null
// means that there is no default in that direction.
struct ScriptedAudioHost final : platform::AudioHost {
  std::vector<platform::DevicePtr> inputs;
  std::vector<platform::DevicePtr> outputs;
  std::optional<std::string> input_error;
  std::optional<std::string> output_error;
  platform::DevicePtr default_input;
  platform::DevicePtr default_output;
  int input_listings = 0;
  int output_listings = 0;

  std::string_view name() const override { return "wasapi"; }
  std::expected<std::vector<platform::DevicePtr>, platform::HostError> devices() override {
    // Joins both lists without looking at the scripted errors or touching the counters. A device
    // that is in both lists appears twice.
    auto all = inputs;
    all.insert(all.end(), outputs.begin(), outputs.end());
    return all;
  }
  std::expected<std::vector<platform::DevicePtr>, platform::HostError> devices_of(
      platform::Direction direction) override {
    // The counter goes up before the error is looked at, so a listing that fails is counted as
    // well.
    bool input = direction == platform::Direction::Input;
    (input ? input_listings : output_listings)++;
    const auto& error = input ? input_error : output_error;
    if (error) return std::unexpected(platform::HostError{*error});
    return input ? inputs : outputs;
  }
  platform::DevicePtr default_device(platform::Direction direction) override {
    return direction == platform::Direction::Input ? default_input : default_output;
  }
  // Reports success without doing anything.
  std::expected<void, platform::ProAudioFailure> join_pro_audio_class() override { return {}; }
};

}  // namespace quorvane::testing
