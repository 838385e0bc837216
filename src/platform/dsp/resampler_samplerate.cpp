/*
 * Wraps a libsamplerate mono converter in a movable handle. The converter keeps its filter history
 * and last ratio between calls, so the blocks of one stream must pass through the same object in
 * order.
 */
#include <samplerate.h>

#include <algorithm>

#include "platform/dsp/resampler.hpp"

namespace quorvane::platform {

struct VariableResampler::State {
  SRC_STATE* converter = nullptr;
  ~State() {
    if (converter != nullptr) src_delete(converter);
  }
};

std::expected<VariableResampler, std::string> VariableResampler::create() {
  auto state = std::make_unique<State>();
  int error = 0;
  state->converter = src_new(SRC_SINC_FASTEST, 1, &error);
  if (state->converter == nullptr) return std::unexpected(std::string(src_strerror(error)));
  return VariableResampler(std::move(state));
}

VariableResampler::VariableResampler(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from object has a null state_, so process and reset must not be called on it.
VariableResampler::VariableResampler(VariableResampler&&) noexcept = default;
VariableResampler& VariableResampler::operator=(VariableResampler&&) noexcept = default;
VariableResampler::~VariableResampler() = default;

size_t VariableResampler::process(std::span<const float> input, std::span<float> output, double ratio) {
  // A ratio of 1.05 becomes 1.01, so 480 samples give about 485, within the 517 of
  // output_room(480).
  ratio = std::clamp(ratio, 1.0 - kMaxRatioOffset, 1.0 + kMaxRatioOffset);
  // Zeroing leaves end_of_input at 0, so the converter expects more input.
  SRC_DATA data{};
  data.data_in = input.data();
  data.input_frames = static_cast<long>(input.size());
  data.data_out = output.data();
  data.output_frames = static_cast<long>(output.size());
  data.src_ratio = ratio;
  if (src_process(state_->converter, &data) != 0) return 0;
  return static_cast<size_t>(data.output_frames_gen);
}

void VariableResampler::reset() { src_reset(state_->converter); }

}  // namespace quorvane::platform
