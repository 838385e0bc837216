/*
 * Binds two transform classes to kissfft. Each constructor builds a forward and an inverse plan,
 * and each call hands its plan and the caller's buffers to the library, which writes unscaled
 * results. In-place complex calls share one scratch buffer, so a ComplexFft must not run two of
 * them at once.
 */
#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cassert>
#include <new>

#include "platform/dsp/fft.hpp"

// The pointer casts below reinterpret whole arrays, so both types must be two packed floats, real
// part first.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

namespace quorvane::platform {
namespace {

const kiss_fft_cpx* as_kiss(const std::complex<float>* p) { return reinterpret_cast<const kiss_fft_cpx*>(p); }
kiss_fft_cpx* as_kiss(std::complex<float>* p) { return reinterpret_cast<kiss_fft_cpx*>(p); }

}  // namespace

struct ComplexFft::Plan {
  explicit Plan(size_t size, bool inverse)
      : cfg(kiss_fft_alloc(static_cast<int>(size), inverse ? 1 : 0, nullptr, nullptr)) {
    // kissfft reports failure as null. Throwing here means a constructed Plan has a usable cfg, so
    // the transforms need no check.
    if (cfg == nullptr) throw std::bad_alloc();
  }
  ~Plan() { kiss_fft_free(cfg); }
  kiss_fft_cfg cfg;
};

ComplexFft::ComplexFft(size_t size)
    : size_(size),
      forward_plan_(std::make_unique<Plan>(size, false)),
      inverse_plan_(std::make_unique<Plan>(size, true)),
      scratch_(size) {}

// Defaulted here because unique_ptr can delete a Plan only where its type is complete.
ComplexFft::~ComplexFft() = default;

void ComplexFft::forward(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  run(*forward_plan_, input, output);
}

void ComplexFft::inverse(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  run(*inverse_plan_, input, output);
}

void ComplexFft::run(Plan& plan, std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  assert(input.size() >= size_ && output.size() >= size_);
  // kissfft allocates a temporary buffer for in-place calls; we keep our own.
  if (input.data() == output.data()) {
    // The input is copied out first, since writing the output would overwrite values still to be
    // read.
    std::copy_n(input.data(), size_, scratch_.data());
    kiss_fft(plan.cfg, as_kiss(scratch_.data()), as_kiss(output.data()));
  } else {
    kiss_fft(plan.cfg, as_kiss(input.data()), as_kiss(output.data()));
  }
}

struct RealFft::Plan {
  explicit Plan(size_t size, bool inverse)
      : cfg(kiss_fftr_alloc(static_cast<int>(size), inverse ? 1 : 0, nullptr, nullptr)) {
    if (cfg == nullptr) throw std::bad_alloc();
  }
  ~Plan() { kiss_fftr_free(cfg); }
  kiss_fftr_cfg cfg;
};

RealFft::RealFft(size_t size)
    : size_(size),
      forward_plan_(std::make_unique<Plan>(size, false)),
      inverse_plan_(std::make_unique<Plan>(size, true)) {
  assert(size % 2 == 0);
}

RealFft::~RealFft() = default;

void RealFft::forward(std::span<const float> input, std::span<std::complex<float>> output) {
  // A 480-point transform reads 480 samples and writes 241 bins; inverse swaps these sizes.
  assert(input.size() >= size_ && output.size() >= bins());
  kiss_fftr(forward_plan_->cfg, input.data(), as_kiss(output.data()));
}

void RealFft::inverse(std::span<const std::complex<float>> input, std::span<float> output) {
  assert(input.size() >= bins() && output.size() >= size_);
  kiss_fftri(inverse_plan_->cfg, as_kiss(input.data()), output.data());
}

}  // namespace quorvane::platform
