#pragma once
// A mono resampler whose ratio may change from one call to the next, for
// carrying a stream from one clock to another that runs a little faster or
// slower (libsamplerate's fastest sinc converter). Its output is aligned with
// its input: at a ratio of 1 output sample k is input sample k, the converter
// only holds back delay() samples for its filter.
//
// Construction allocates; process() and reset() are real-time safe (no
// allocation, no lock).
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace quorvane::platform {

class VariableResampler {
 public:
  // The ratio stays within 1 +- kMaxRatioOffset.
  static constexpr double kMaxRatioOffset = 0.01;

  static std::expected<VariableResampler, std::string> create();
  VariableResampler(VariableResampler&&) noexcept;
  VariableResampler& operator=(VariableResampler&&) noexcept;
  ~VariableResampler();

  // Converts the whole of `input` at `ratio` (output rate / input rate); the
  // ratio moves linearly from the previous call's over this call. `output`
  // must hold output_room(input.size()) samples. Returns how many it wrote.
  size_t process(std::span<const float> input, std::span<float> output, double ratio);
  // Forgets everything it holds; the next output starts from silence.
  void reset();
  // Samples held back at a ratio of 1.
  static constexpr size_t delay() { return kDelay; }
  static constexpr size_t output_room(size_t input) { return input + input / 50 + kDelay + 8; }

 private:
  struct State;
  explicit VariableResampler(std::unique_ptr<State> state);
  static constexpr size_t kDelay = 20;  // libsamplerate's fastest sinc at a ratio near 1
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::platform
