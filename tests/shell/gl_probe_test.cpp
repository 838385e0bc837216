// What GL the machine offers, asked through EGL for real: on an X server of
// the test's own (Xvfb has no direct rendering, so Mesa renders in software
// there whatever GPU the machine has) the display's renderer is software, and
// a machine without a GPU lists no hardware device.
#include "shell/gl_probe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "own_x_server.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

std::optional<platform::ChildProcess> xvfb;

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

TEST(GlProbe, AVirtualXServersRendererIsSoftware) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!xvfb) {
    auto server = quorvane::testing::start_own_x_server("/usr/bin/Xvfb", "640x480x24");
    ASSERT_TRUE(server) << server.error();
    ::setenv("DISPLAY", server->display.c_str(), 1);
    xvfb = std::move(server->process);
  }
  auto renderer = x11_gl_renderer();
  ASSERT_TRUE(renderer) << renderer.error();
  std::cout << "[ measure ] the X display's GL renderer: " << *renderer << "\n";
  EXPECT_TRUE(is_software_renderer(*renderer)) << *renderer;
  ::unsetenv("DISPLAY");
  xvfb.reset();
}

TEST(GlProbe, AMachineWithoutAGpuListsOnlySoftware) {
  if (has_render_node()) GTEST_SKIP() << "this machine has a GPU render node";
  EXPECT_EQ(egl_gl_devices(), GlDevices::software_only);
}

TEST(GlProbe, WithoutAnXServerThereIsNoRenderer) {
  ::setenv("DISPLAY", ":4093", 1);  // no server there
  auto renderer = x11_gl_renderer();
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(renderer) << *renderer;
}

}  // namespace
}  // namespace quorvane::shell
