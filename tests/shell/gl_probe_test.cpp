// What GL the machine offers, asked through EGL for real: on an X server of
// the test's own (Xvfb has no direct rendering, so Mesa renders in software
// there whatever GPU the machine has) the display's renderer is software, and
// a machine without a GPU lists no hardware device.
#include "shell/gl_probe.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "own_x_server.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// What Mesa says on stderr while `probe` runs, with its log at debug level
// (read once, at the process's first EGL call): why a display did not open.
template <typename Probe>
auto with_mesa_log(Probe probe, std::string& log) {
  ::setenv("EGL_LOG_LEVEL", "debug", 1);
  std::FILE* capture = std::tmpfile();
  if (!capture) return probe();
  const int saved = ::dup(STDERR_FILENO);
  std::fflush(stderr);
  ::dup2(::fileno(capture), STDERR_FILENO);
  auto result = probe();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(capture);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) log.append(buffer, n);
  std::fclose(capture);
  return result;
}

TEST(GlProbe, AVirtualXServersRendererIsSoftware) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  auto server = quorvane::testing::start_own_x_server("/usr/bin/Xvfb", "640x480x24");
  ASSERT_TRUE(server) << server.error();
  ::setenv("DISPLAY", server->display.c_str(), 1);
  std::string mesa_log;
  auto renderer = with_mesa_log(x11_gl_renderer, mesa_log);
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(renderer) << renderer.error() << "\nMesa said:\n" << mesa_log;
  std::cout << "[ measure ] the X display's GL renderer: " << *renderer << "\n";
  EXPECT_TRUE(is_software_renderer(*renderer)) << *renderer;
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
