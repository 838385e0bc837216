#pragma once
// The transform that runs each block through an audio sidecar child over the
// audio-stream protocol. Built by spawn_audio_sidecar after the handshake, or
// over an adopted prewarmed child with the live control record.
//
// Every block that comes back is mended before it goes on (SidecarOutputGuard);
// a block's worth of samples that are not audio fails the transform with
// kSidecarNotAudioText.
//
// Thread rules: construction, attach_health and child() run on the audio
// thread during the build; process() and failure() only on the transform
// thread. process() does not allocate in steady state (a voice swap encodes
// its JSON; the level report once per 100 blocks is posted as a record that a
// control thread turns into its line) and blocks only on the child's pipes.
// The destructor is the sidecar release.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/audio/engine_health.hpp"
#include "engine/audio/live_control.hpp"
#include "engine/audio/sidecar/audio_stream_protocol.hpp"
#include "engine/audio/sidecar/output_guard.hpp"
#include "engine/audio/sidecar/sidecar_child.hpp"
#include "engine/audio/sidecar/stderr_forwarder.hpp"
#include "engine/audio/transform.hpp"
#include "platform/process/pipe_reader.hpp"

namespace quorvane::engine {

// A sidecar whose handshake is complete: its pipes, its process record and
// its error-stream forwarder.
struct SidecarConnection {
  platform::UniqueFd writer;                      // the child's standard input
  std::unique_ptr<platform::PipeReader> reader;   // the reader that read the acknowledgement
  std::shared_ptr<SidecarChild> child;
  std::optional<StderrForwarder> forwarder;
};

// Sum of squares, block count and peak over up to 100 blocks.
struct SidecarBlockMeter {
  static constexpr uint32_t kBlocksPerReport = 100;
  double sum_squares = 0.0;
  uint32_t count = 0;
  float peak = 0.0f;

  struct Report {
    float rms;
    float peak;
    uint32_t blocks;
  };
  // Adds one block; every 100th block answers the report and starts over.
  std::optional<Report> add(std::span<const float> block);
};

// The failure when the sidecar sends what is not audio.
inline constexpr const char* kSidecarNotAudioText =
    "audio sidecar sent samples that are not audio (not finite, or far beyond full scale)";

// "[quorvane] sidecar input block diag: rms=0.12346 (-18.2 dBFS)  peak=... over 100 blocks"
std::string sidecar_level_line(std::string_view direction, const SidecarBlockMeter::Report& report);

class AudioSidecarTransform final : public Transform {
 public:
  AudioSidecarTransform(SidecarConnection connection, uint32_t version, std::shared_ptr<LiveAudioControl> live);
  ~AudioSidecarTransform() override;
  AudioSidecarTransform(const AudioSidecarTransform&) = delete;
  AudioSidecarTransform& operator=(const AudioSidecarTransform&) = delete;

  size_t block_size() const override { return audio_stream::kBlockSamples; }
  void process(std::span<const float> input, std::span<float> output) override;
  std::optional<std::string> failure() const override { return sticky_failure_; }
  std::shared_ptr<SidecarChildRecord> child() const override { return child_; }
  void attach_health(std::shared_ptr<EngineHealth> health) override { health_ = std::move(health); }

  uint32_t version() const { return version_; }

 private:
  // Writes the pending live changes (version 2 with a live record); false
  // once the transform has failed.
  bool forward_live_changes();
  bool write_control(audio_stream::FrameType type, float value);
  void fail(std::string text, std::span<float> output);

  std::array<std::byte, audio_stream::kBlockBytes> write_buffer_{};
  std::array<std::byte, audio_stream::kBlockBytes> read_buffer_{};
  std::optional<std::string> sticky_failure_;
  std::unique_ptr<platform::PipeReader> reader_;
  std::shared_ptr<SidecarChild> child_;
  platform::UniqueFd writer_;
  std::optional<StderrForwarder> forwarder_;
  SidecarOutputGuard output_guard_{audio_stream::kBlockSamples};
  // Made before the run, so that failing allocates nothing.
  std::string not_audio_text_ = kSidecarNotAudioText;
  SidecarBlockMeter input_meter_;
  SidecarBlockMeter output_meter_;
  std::shared_ptr<EngineHealth> health_;
  std::shared_ptr<LiveAudioControl> live_;
  uint32_t version_;
};

}  // namespace quorvane::engine
