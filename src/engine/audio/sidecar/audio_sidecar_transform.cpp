/*
 * Runs audio through a child process in lockstep: process() sends pending control changes, writes
 * one fixed-size block to the child's input and waits for one block back before returning. What
 * comes back passes the output guard, then a level meter that reports to the log and to the health
 * record. The first failure is kept in sticky_failure_, and from then on process() only writes
 * silence, because a pipe that broke in mid-frame gives no way to find the next frame boundary.
 * Destruction ends the child before it closes the pipes and joins the error-stream forwarder.
 */
#include "engine/audio/sidecar/audio_sidecar_transform.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "common/byte_order.hpp"
#include "common/diag.hpp"

namespace quorvane::engine {
namespace {

using audio_stream::FrameType;

// How long the sidecar release waits for the killed child before leaving it
// to the reaper.
constexpr std::chrono::milliseconds kReleaseExitWait{500};

std::string level_text(float level) {
  if (std::isinf(level) && level < 0) return "-inf";
  return fmt::format("{:.1f}", level);
}

// Full scale 1.0 gives 0 dB and 0.1 gives -20 dB. Anything at or below 1e-9 (-180 dB), and a NaN
// too, becomes minus infinity, so the logarithm never sees zero; level_text prints that as "-inf".
float dbfs(float linear) { return linear > 1e-9f ? 20.0f * std::log10(linear) : -INFINITY; }

}  // namespace

std::optional<SidecarBlockMeter::Report> SidecarBlockMeter::add(std::span<const float> block) {
  for (float sample : block) {
    // Summed in double: a report covers up to 48000 squares, and a float total would lose the
    // small ones.
    sum_squares += static_cast<double>(sample) * static_cast<double>(sample);
    peak = std::max(peak, std::fabs(sample));
  }
  if (++count < kBlocksPerReport) return std::nullopt;
  // The divisor takes each block as 480 samples, so a shorter one counts as if padded with
  // silence. A constant 0.5 over 100 full blocks sums to 12000; divided by 48000 that is 0.25, and
  // the root gives 0.5.
  Report report{static_cast<float>(std::sqrt(sum_squares / (480.0 * count))), peak, count};
  sum_squares = 0.0;
  count = 0;
  peak = 0.0f;
  return report;
}

std::string sidecar_level_line(std::string_view direction, const SidecarBlockMeter::Report& report) {
  return fmt::format("[quorvane] sidecar {} block diag: rms={:.5f} ({} dBFS)  peak={:.5f} ({} dBFS) over {} blocks",
                     direction, report.rms, level_text(dbfs(report.rms)), report.peak, level_text(dbfs(report.peak)),
                     report.blocks);
}

namespace {

// A level report as the transform thread posts it (diag::post_realtime).
struct LevelRecord {
  bool output = false;
  SidecarBlockMeter::Report report{};
};
std::string level_record_line(const LevelRecord& r) {
  return sidecar_level_line(r.output ? "output" : "input", r.report);
}

}  // namespace

AudioSidecarTransform::AudioSidecarTransform(SidecarConnection connection, uint32_t version,
                                             std::shared_ptr<LiveAudioControl> live)
    : reader_(std::move(connection.reader)),
      child_(std::move(connection.child)),
      writer_(std::move(connection.writer)),
      forwarder_(std::move(connection.forwarder)),
      live_(std::move(live)),
      version_(version) {}

AudioSidecarTransform::~AudioSidecarTransform() {
  // Sidecar release: end a child that no teardown has taken yet (for example
  // after a failure ended the transform thread first).
  if (child_) {
    if (auto process = child_->take()) {
      (void)process->kill();
      (void)process->wait_for(kReleaseExitWait);
    }
  }
  // The pipes close only after the kill above, and the forwarder is joined last, with a deadline,
  // so the release cannot hang on an error stream that stays open.
  writer_.reset();
  reader_.reset();
  if (forwarder_) forwarder_->join_for(StderrForwarder::kJoinDeadline);
}

// Keeps the first failure, which is the cause, over later ones, and silences the whole output so
// no stale or half-checked samples go on.
void AudioSidecarTransform::fail(std::string text, std::span<float> output) {
  if (!sticky_failure_) sticky_failure_ = std::move(text);
  std::fill(output.begin(), output.end(), 0.0f);
}

bool AudioSidecarTransform::write_control(FrameType type, float value) {
  if (sticky_failure_) return false;  // taken from the record and dropped
  auto frame = audio_stream::encode_control_frame(type, value);
  if (auto written = platform::write_all(writer_.get(), frame); !written) {
    sticky_failure_ = "audio sidecar control write failed: " + written.error().text;
    return false;
  }
  return true;
}

bool AudioSidecarTransform::forward_live_changes() {
  // Each change is taken once, in frame order, even when a failure means it
  // is no longer sent.
  VoiceModParams params = live_->take_voice_mod_params();
  if (params.pitch) write_control(FrameType::Pitch, *params.pitch);
  if (params.index_rate) write_control(FrameType::IndexRate, *params.index_rate);
  VadGateChange gate = live_->take_vad_gate();
  if (gate.enabled) write_control(FrameType::VadGate, *gate.enabled ? 1.0f : 0.0f);
  if (gate.threshold) write_control(FrameType::VadThreshold, *gate.threshold);
  // The take runs before the failure test, so a swap that follows a failed control write is still
  // consumed, then dropped.
  if (auto swap = live_->take_voice_swap(); swap && !sticky_failure_) {
    auto frame = audio_stream::encode_voice_swap_frame(*swap);
    if (!frame) {
      sticky_failure_ = "audio sidecar voice-swap json encode failed: " + frame.error();
    } else if (auto written =
                   platform::write_all(writer_.get(), std::as_bytes(std::span(frame->data(), frame->size())));
               !written) {
      sticky_failure_ = "audio sidecar voice-swap write failed: " + written.error().text;
    }
  }
  if (auto level = live_->take_noise_suppression_level())
    write_control(FrameType::NoiseLevel, static_cast<float>(*level));
  if (auto chunk = live_->take_chunk_ms()) write_control(FrameType::ChunkMs, static_cast<float>(*chunk));
  return !sticky_failure_;
}

void AudioSidecarTransform::process(std::span<const float> input, std::span<float> output) {
  if (sticky_failure_) {
    std::fill(output.begin(), output.end(), 0.0f);
    return;
  }
  const size_t samples = std::min<size_t>(audio_stream::kBlockSamples, input.size());

  if (auto report = input_meter_.add(input.first(samples))) {
    diag::post_realtime<&level_record_line>(LevelRecord{false, *report});
    if (health_) health_->sidecar_input_level.store(report->rms);
  }

  // Control frames must go out before the audio type byte: written after it, the child would read
  // them as samples. It also means a change reaches the child ahead of the block it arrives with.
  if (live_ && !forward_live_changes()) {
    std::fill(output.begin(), output.end(), 0.0f);
    return;
  }

  if (version_ == 2) {
    static constexpr std::byte kAudioType[1] = {static_cast<std::byte>(FrameType::Audio)};
    if (auto written = platform::write_all(writer_.get(), kAudioType); !written) {
      return fail("audio sidecar write failed (type prefix): " + written.error().text, output);
    }
  }

  // The child expects a full block whatever the caller passed: with 300 input samples, slots 300
  // to 479 are sent as zero. Without the padding the exchange would stall, the child waiting for
  // bytes and this thread for the reply.
  for (size_t i = 0; i < audio_stream::kBlockSamples; ++i) {
    store_le(write_buffer_.data() + i * 4, i < samples ? std::bit_cast<uint32_t>(input[i]) : uint32_t{0});
  }
  if (auto written = platform::write_all(writer_.get(), write_buffer_); !written) {
    return fail("audio sidecar write failed: " + written.error().text, output);
  }
  if (auto read = reader_->read_exact(read_buffer_); !read) {
    return fail("audio sidecar read failed: " + read.error().text, output);
  }

  const size_t out_samples = std::min<size_t>(audio_stream::kBlockSamples, output.size());
  for (size_t i = 0; i < out_samples; ++i) {
    output[i] = std::bit_cast<float>(load_le<uint32_t>(read_buffer_.data() + i * 4));
  }
  // Mending comes before metering, so the output report holds finite values and a peak of at most
  // 1. The prepared text can be moved from because this failure is reached once: later calls
  // return at the top.
  if (!output_guard_.mend(output.first(out_samples))) return fail(std::move(not_audio_text_), output);

  if (auto report = output_meter_.add(output.first(out_samples))) {
    diag::post_realtime<&level_record_line>(LevelRecord{true, *report});
    if (health_) health_->sidecar_output_level.store(report->rms);
  }
}

}  // namespace quorvane::engine
