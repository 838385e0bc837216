// How the page paints (GPU or CPU, from the environment and what GL the
// machine offers) and how often a page whose process ended is loaded again.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_painting.hpp"
#include "shell/reload_budget.hpp"

namespace quorvane::shell {
namespace {

TEST(PagePainting, SoftwareRenderersAreMesasRasterizers) {
  for (const char* software : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", "Mesa DRI swrast",
                               "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))"})
    EXPECT_TRUE(is_software_renderer(software)) << software;
  for (const char* hardware : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6)",
                               "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Intel(R) Xe Graphics)", ""})
    EXPECT_FALSE(is_software_renderer(hardware)) << hardware;
}

// The environment and the answers of the two probes; a probe that was not
// expected to be asked makes the choice fail loudly.
struct Machine {
  std::map<std::string, std::string> env;
  std::optional<GlDevices> devices = std::nullopt;                                     // none: not to be asked
  std::optional<std::expected<std::string, std::string>> x11_renderer = std::nullopt;  // none: not to be asked
};

PaintingChoice choose(const Machine& machine) {
  PaintingProbes probes;
  probes.env = [&](const char* name) -> std::optional<std::string> {
    auto it = machine.env.find(name);
    return it == machine.env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  probes.devices = [&] {
    EXPECT_TRUE(machine.devices) << "the devices were asked";
    return machine.devices.value_or(GlDevices::unknown);
  };
  probes.x11_renderer = [&]() -> std::expected<std::string, std::string> {
    EXPECT_TRUE(machine.x11_renderer) << "the X display's renderer was asked";
    return machine.x11_renderer.value_or(std::unexpected("not expected"));
  };
  return choose_page_painting(probes);
}

TEST(PagePainting, TheCpuWhereGlIsSoftwareTheGpuWhereItIsNot) {
  using Paint = PaintingChoice::Paint;
  const std::map<std::string, std::string> x11 = {{"DISPLAY", ":0"}};
  const std::map<std::string, std::string> wayland = {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}};
  struct Case {
    const char* what;
    Machine machine;
    Paint paint;
  };
  const std::vector<Case> cases = {
      // The user's own setting stands, whatever it says; nothing is probed.
      {"set to 0 by the user", {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"DISPLAY", ":0"}}}, Paint::as_set},
      {"set to 1 by the user", {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}}, Paint::as_set},
      // Mesa told to render in software: no probe needed.
      {"LIBGL_ALWAYS_SOFTWARE=1", {{{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"DISPLAY", ":0"}}}, Paint::cpu},
      {"LIBGL_ALWAYS_SOFTWARE=true", {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}}, Paint::cpu},
      {"LIBGL_ALWAYS_SOFTWARE=0",
       {{{"LIBGL_ALWAYS_SOFTWARE", "0"}, {"DISPLAY", ":0"}}, GlDevices::software_only},
       Paint::cpu},
      // No GPU: software, without loading a driver to ask.
      {"no GPU on X11", {x11, GlDevices::software_only}, Paint::cpu},
      {"no GPU on Wayland", {wayland, GlDevices::software_only}, Paint::cpu},
      // A GPU: the X display's renderer decides (Xvfb, VNC, ssh -X render in software).
      {"GPU, local X server", {x11, GlDevices::gpu, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}, Paint::gpu},
      {"GPU, virtual X server", {x11, GlDevices::gpu, "llvmpipe (LLVM 15.0.6, 256 bits)"}, Paint::cpu},
      {"GPU, renderer unknown", {x11, GlDevices::gpu, std::unexpected("eglInitialize failed")}, Paint::gpu},
      {"devices unknown, virtual X server", {x11, GlDevices::unknown, "llvmpipe"}, Paint::cpu},
      {"GPU, Wayland", {wayland, GlDevices::gpu}, Paint::gpu},
      {"GPU, GDK told to use X11 under Wayland",
       {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "x11"}}, GlDevices::gpu, "softpipe"},
       Paint::cpu},
      {"GPU, GDK told Wayland first",
       {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "wayland,x11"}}, GlDevices::gpu},
       Paint::gpu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PaintingChoice choice = choose(c.machine);
    EXPECT_EQ(choice.paint, c.paint) << choice.reason;
    EXPECT_FALSE(choice.reason.empty());
  }
}

TEST(ReloadBudget, ThreeReloadsInAnyMinuteThenNoMore) {
  using namespace std::chrono_literals;
  const auto t0 = ReloadBudget::Clock::time_point{} + 1h;
  ReloadBudget budget(3, 1min);
  EXPECT_TRUE(budget.allow(t0));
  EXPECT_TRUE(budget.allow(t0 + 10s));
  EXPECT_TRUE(budget.allow(t0 + 20s));
  EXPECT_FALSE(budget.allow(t0 + 59s)) << "a fourth within the minute";
  EXPECT_FALSE(budget.allow(t0 + 59s)) << "a refusal spends nothing, and grants nothing";
  // The first reload leaves the window: one more is allowed, then the window
  // holds three again.
  EXPECT_TRUE(budget.allow(t0 + 60s));
  EXPECT_FALSE(budget.allow(t0 + 61s));
  // Deaths far apart are always reloaded.
  ReloadBudget sparse(3, 1min);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sparse.allow(t0 + i * 25s)) << i;
}

}  // namespace
}  // namespace quorvane::shell
