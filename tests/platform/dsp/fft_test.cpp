/*
 * Checks the 1024-point complex and real transforms against references worked out another way. The
 * complex one is compared with a direct double-precision sum and then serves as the reference for
 * the real one, so when the first test fails the RealFft comparisons prove little. Inputs come
 * from seeded generators, and two tests also count heap allocations around the transform calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "platform/dsp/fft.hpp"
#include "test_heap.hpp"

namespace quorvane::platform {
namespace {

using cf = std::complex<float>;

std::vector<cf> random_complex(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<cf> x(n);
  for (auto& v : x) v = {d(rng), d(rng)};
  return x;
}

std::vector<std::complex<double>> naive_dft(const std::vector<cf>& x, double sign) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    // k * t is reduced modulo n, which keeps the angle below one turn without changing the term:
    // for k = 3, t = 1000 and n = 1024, 3000 becomes 952.
    for (size_t t = 0; t < n; ++t)
      sum += std::complex<double>(x[t]) * std::polar(1.0, sign * 2.0 * M_PI * double(k * t % n) / double(n));
    out[k] = sum;
  }
  return out;
}

TEST(ComplexFft, MatchesTheDefinitionBothWaysUnnormalised) {
  ComplexFft fft(1024);
  const auto x = random_complex(1024, 1);
  std::vector<cf> forward(1024), inverse(1024);
  fft.forward(x, forward);
  fft.inverse(x, inverse);
  const auto want_forward = naive_dft(x, -1.0);
  const auto want_inverse = naive_dft(x, +1.0);
  for (size_t k = 0; k < 1024; ++k) {
    ASSERT_LT(std::abs(std::complex<double>(forward[k]) - want_forward[k]), 2e-3) << k;
    ASSERT_LT(std::abs(std::complex<double>(inverse[k]) - want_inverse[k]), 2e-3) << k;
  }
}

TEST(ComplexFft, RoundTripScalesBySizeAndRunsInPlace) {
  ComplexFft fft(1024);
  const auto x = random_complex(1024, 2);
  std::vector<cf> y = x;
  // Counting starts after the transform and buffers exist, so only allocations made by the calls
  // themselves are seen.
  testing::AllocationCounter counter;
  fft.forward(y, y);
  fft.inverse(y, y);
  EXPECT_EQ(counter.count(), 0u);
  // Neither direction normalises, so a round trip multiplies by 1024 and the division undoes it.
  for (size_t i = 0; i < 1024; ++i) ASSERT_LT(std::abs(y[i] / 1024.0f - x[i]), 1e-5f) << i;
}

TEST(RealFft, EqualsTheComplexTransformOnRealSignals) {
  ComplexFft complex_fft(1024);
  RealFft real_fft(1024);
  ASSERT_EQ(real_fft.bins(), 513u);
  const auto c = random_complex(1024, 3);
  std::vector<float> real(1024);
  std::vector<cf> as_complex(1024), want(1024), bins(513);
  for (size_t i = 0; i < 1024; ++i) {
    real[i] = c[i].real();
    as_complex[i] = {c[i].real(), 0.0f};
  }
  testing::AllocationCounter counter;
  real_fft.forward(real, bins);
  EXPECT_EQ(counter.count(), 0u);
  complex_fft.forward(as_complex, want);
  for (size_t k = 0; k < 513; ++k) ASSERT_LT(std::abs(bins[k] - want[k]), 1e-3f) << k;
}

TEST(RealFft, InverseIsTheRealPartOfTheConjugateSymmetricInverse) {
  ComplexFft complex_fft(1024);
  RealFft real_fft(1024);
  auto bins = random_complex(513, 4);  // DC and Nyquist with imaginary parts too
  std::vector<cf> full(1024), want(1024);
  for (size_t k = 0; k <= 512; ++k) full[k] = bins[k];
  // Bins 1 to 511 are mirrored into 1023 down to 513. Bins 0 and 512 have no partner, and starting
  // at 0 would write past the end.
  for (size_t k = 1; k < 512; ++k) full[1024 - k] = std::conj(bins[k]);
  complex_fft.inverse(full, want);
  std::vector<float> got(1024);
  real_fft.inverse(bins, got);
  for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(got[i], want[i].real(), 2e-3f) << i;
}

}  // namespace
}  // namespace quorvane::platform
