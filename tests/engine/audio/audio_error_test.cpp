/*
 * Builds audio errors through their factory functions and compares two renderings as whole
 * strings: display(), a sentence for people, and diagnostic(), a constructor-like form that quotes
 * its string fields. One table holds the errors with their expected texts and a single loop checks
 * them, so another case needs only another row.
 */
#include "engine/audio/audio_error.hpp"

#include <gtest/gtest.h>

namespace quorvane::engine {
namespace {

TEST(AudioError, DisplayAndDiagnosticTexts) {
  struct Case {
    AudioError error;
    std::string display;
    // Left empty where only the display text is checked: the loop then skips the comparison, so an
    // empty entry does not mean that the diagnostic itself is empty.
    std::string diagnostic;
  };
  // Quotes show how the two forms differ: a host error with the detail h "q" displays it
  // unchanged, while its diagnostic puts a backslash before both inner quotes.
  const std::vector<Case> cases = {
      {AudioError::device_not_found("input", "wasapi:x"), "input device not found for id `wasapi:x`",
       "DeviceNotFound { direction: \"input\", id: \"wasapi:x\" }"},
      {AudioError::unsupported_config("Cable", "I16", 44100, UnsupportedReason::NoF32),
       "device `Cable` advertises no f32-format config (sample-format conversion is deferred); default was I16 @ 44100 "
       "Hz",
       "UnsupportedConfig { device: \"Cable\", default_format: \"I16\", default_rate: 44100, reason: \"advertises no "
       "f32-format config (sample-format conversion is deferred)\" }"},
      {AudioError::unsupported_config("Cable", "F32", 44100, UnsupportedReason::No48k),
       "device `Cable` advertises no config that supports 48 kHz (resampling is deferred); default was F32 @ 44100 Hz",
       ""},
      {AudioError::unsupported_config("Cable", "F32", 44100, UnsupportedReason::F32And48kApart),
       "device `Cable` advertises f32 and 48 kHz separately but never on the same config (resampling is deferred); "
       "default was F32 @ 44100 Hz",
       ""},
      {AudioError::config_query("input: x"), "could not query default device config: input: x",
       "ConfigQuery(\"input: x\")"},
      {AudioError::stream_build("b"), "failed to build audio stream: b", "StreamBuild(\"b\")"},
      {AudioError::stream_start("s"), "failed to start audio stream: s", "StreamStart(\"s\")"},
      {AudioError::host("h \"q\""), "audio host error: h \"q\"", "Host(\"h \\\"q\\\"\")"},
      {AudioError::sidecar_transport("t"), "audio sidecar transport unavailable: t", "SidecarTransport(\"t\")"},
      {AudioError::controller_unavailable(), "audio controller is unavailable", "ControllerUnavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    if (!c.diagnostic.empty()) {
      EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    }
  }
}

}  // namespace
}  // namespace quorvane::engine
