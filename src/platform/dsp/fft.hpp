#pragma once
// Unnormalised fast Fourier transforms of one fixed size, on kissfft (float).
// Construction plans the transform and allocates; forward and inverse are
// real-time safe (no allocation, no lock) and may run in place.
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace quorvane::platform {

// Complex transform of `size` points: forward X_k = sum x_n e^(-2 pi i k n / N),
// inverse x_n = sum X_k e^(+2 pi i k n / N) (no 1/N factor).
class ComplexFft {
 public:
  explicit ComplexFft(size_t size);
  ~ComplexFft();
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  size_t size() const { return size_; }
  // `input` and `output` hold size() values each; they may be the same span.
  void forward(std::span<const std::complex<float>> input, std::span<std::complex<float>> output);
  void inverse(std::span<const std::complex<float>> input, std::span<std::complex<float>> output);

 private:
  struct Plan;
  void run(Plan& plan, std::span<const std::complex<float>> input, std::span<std::complex<float>> output);

  size_t size_;
  std::unique_ptr<Plan> forward_plan_;
  std::unique_ptr<Plan> inverse_plan_;
  std::vector<std::complex<float>> scratch_;  // for in-place calls
};

// Real-input transform of `size` (even) points, the same as ComplexFft on a
// real signal at half the cost: forward gives the size/2 + 1 bins 0..N/2;
// inverse takes those bins, treats the spectrum as conjugate-symmetric and
// gives the real part of the complex inverse (the imaginary parts of bins 0
// and N/2 do not contribute to it and are ignored).
class RealFft {
 public:
  explicit RealFft(size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t size() const { return size_; }
  size_t bins() const { return size_ / 2 + 1; }
  void forward(std::span<const float> input, std::span<std::complex<float>> output);
  void inverse(std::span<const std::complex<float>> input, std::span<float> output);

 private:
  struct Plan;
  size_t size_;
  std::unique_ptr<Plan> forward_plan_;
  std::unique_ptr<Plan> inverse_plan_;
};

}  // namespace quorvane::platform
