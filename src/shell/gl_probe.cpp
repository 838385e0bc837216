/*
 * Asks EGL what GL the machine has and turns the answer into the page's painting mode.
 * egl_gl_devices reads the device list without creating a context, while x11_gl_renderer opens the
 * X display, gets a throwaway context from make_current, reads the renderer string and tears it
 * all down again. set_up_page_painting hands both to choose_page_painting as callbacks, so the X
 * probe runs only if the choice gets that far, and it changes the environment only for CPU
 * painting.
 */
#include "shell/gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quorvane::shell {

namespace {

// Spelled out here because the included headers are EGL's alone.
constexpr unsigned int kGlRenderer = 0x1F01;  // GL_RENDERER

// Whether a space-separated extension list names `name` (a whole word: one
// extension's name is often the start of another's).
bool has_extension(const char* list, std::string_view name) {
  // eglQueryString answers null on failure, which counts as a list that names nothing.
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    auto end = rest.find(' ');
    // With the list "EGL_A EGL_AB" and the name "EGL_AB", the first word "EGL_A" differs, six
    // characters are dropped, and the rest, which has no space, is compared whole and matches.
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

template <typename F>
F egl_function(const char* name) {
  // The cast is unchecked, so F must match the function's real signature. Callers test the result
  // for null before calling it.
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

std::string egl_error(const char* step) {
  char code[16];
  // eglGetError also resets the thread's error, so call this right after the failing step and
  // before any cleanup. A failed eglInitialize reads as "eglInitialize failed (EGL error 0x3001)".
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(step) + " failed (EGL error " + code + ")";
}

// Makes a context current on `display` without a window: surfaceless where
// the display allows it, else on a 1 by 1 pixel buffer. Answers the surface
// (EGL_NO_SURFACE when surfaceless) for the teardown.
std::expected<std::pair<EGLContext, EGLSurface>, std::string> make_current(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  // The bound API decides which kind of context eglCreateContext makes, so this comes before both
  // ways below.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::unexpected(egl_error("eglBindAPI"));
  // Both extensions are needed: one to make a context current without a surface, the other to
  // create it without choosing a config.
  if (has_extension(extensions, "EGL_KHR_surfaceless_context") &&
      has_extension(extensions, "EGL_KHR_no_config_context")) {
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return std::unexpected(egl_error("eglCreateContext"));
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      // The error text is taken first, since eglDestroyContext would replace the code it reports.
      auto error = egl_error("eglMakeCurrent");
      eglDestroyContext(display, context);
      return std::unexpected(error);
    }
    return std::pair{context, EGL_NO_SURFACE};
  }
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // The call can succeed and still match no config, hence the check of the count as well.
  if (!eglChooseConfig(display, config_attributes, &config, 1, &found) || found < 1)
    return std::unexpected(egl_error("eglChooseConfig"));
  const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes);
  if (surface == EGL_NO_SURFACE) return std::unexpected(egl_error("eglCreatePbufferSurface"));
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context)) {
    auto error = egl_error("making a context current");
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    return std::unexpected(error);
  }
  return std::pair{context, surface};
}

}  // namespace

GlDevices egl_gl_devices() {
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration"))
    return GlDevices::unknown;
  auto query_devices = egl_function<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  auto device_string = egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  EGLint count = 0;
  // With a null array the call only reports how many devices there are.
  if (!query_devices || !device_string || !query_devices(0, nullptr, &count) || count <= 0) return GlDevices::unknown;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return GlDevices::unknown;
  // The second call rewrites count with the number really filled in, so unused entries are cut
  // off.
  devices.resize(static_cast<std::size_t>(count));
  // Mesa lists its software rasterizer as a device of its own.
  for (EGLDeviceEXT device : devices)
    if (!has_extension(device_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software")) return GlDevices::gpu;
  // Reached when no device lacked the software extension. A device with a null extension string
  // counts as a GPU above.
  return GlDevices::software_only;
}

std::expected<std::string, std::string> x11_gl_renderer() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_platform_x11") && !has_extension(client, "EGL_KHR_platform_x11"))
    return std::unexpected("EGL has no X11 platform");
  auto platform_display = egl_function<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  if (!platform_display) return std::unexpected("EGL has no eglGetPlatformDisplayEXT");
  EGLDisplay display = platform_display(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return std::unexpected(egl_error("eglGetPlatformDisplayEXT"));
  if (!eglInitialize(display, nullptr, nullptr)) return std::unexpected(egl_error("eglInitialize"));

  std::expected<std::string, std::string> renderer = std::unexpected("");
  if (auto current = make_current(display); !current) {
    renderer = std::unexpected(current.error());
  } else {
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = egl_function<GetString>("glGetString");
    const unsigned char* text = get_string ? get_string(kGlRenderer) : nullptr;
    if (text) {
      // The text belongs to GL, so it is copied before the context goes.
      renderer = std::string(reinterpret_cast<const char*>(text));
    } else {
      renderer = std::unexpected("glGetString(GL_RENDERER) answered nothing");
    }
    // A context that is still current would not be destroyed at once, so it is released first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, current->first);
    if (current->second != EGL_NO_SURFACE) eglDestroySurface(display, current->second);
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

std::string set_up_page_painting() {
  PaintingProbes probes;
  probes.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable that is set but empty stays distinct from one that is not set.
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  probes.devices = egl_gl_devices;
  probes.x11_renderer = x11_gl_renderer;
  PaintingChoice choice = choose_page_painting(probes);
  switch (choice.paint) {
    case PaintingChoice::Paint::cpu:
      ::setenv(kCpuPaintingVariable, "1", 1);
      return "[shell] the page paints on the CPU: " + choice.reason;
    case PaintingChoice::Paint::gpu: return "[shell] the page paints with the GPU: " + choice.reason;
    case PaintingChoice::Paint::as_set: break;
  }
  return "[shell] the page paints as " + choice.reason;
}

}  // namespace quorvane::shell
