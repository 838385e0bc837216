#pragma once
// Whether the page paints with the GPU or on the CPU. WebKit paints with GL
// by default; where that GL is Mesa's software rasterizer (no GPU, a virtual
// or remote X server) its painting threads crash in it now and then, and the
// page dies. There the page paints on the CPU (WebKit's own Skia CPU path,
// chosen by WEBKIT_SKIA_ENABLE_CPU_RENDERING in the web process's
// environment); with a GPU it stays on the GPU.
//
// Control code, run once at start-up before any thread starts: the choice
// goes into the process environment, which the web process inherits.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::shell {

// The variable WebKit reads in the web process; set to anything but "0" it
// paints on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// What GL devices the machine offers, without loading a driver.
enum class GlDevices {
  software_only,  // no GPU: Mesa's software device alone (or none at all)
  gpu,            // at least one hardware device
  unknown,        // EGL cannot list its devices
};

// What the choice looks at; each is asked at most once and only when needed.
struct PaintingProbes {
  std::function<std::optional<std::string>(const char* name)> env;
  std::function<GlDevices()> devices;
  // The GL renderer string on the X display the window will use; the error
  // says why there is none.
  std::function<std::expected<std::string, std::string>()> x11_renderer;
};

struct PaintingChoice {
  enum class Paint { gpu, cpu, as_set } paint;  // as_set: the user set the variable
  std::string reason;                           // for the log line
};

// A GL renderer string of Mesa's software rasterizers (llvmpipe, softpipe,
// swrast), also behind a layered driver ("zink (llvmpipe ...)").
bool is_software_renderer(std::string_view renderer);

// In order: the user's own setting of the variable stands; Mesa told to render
// in software (LIBGL_ALWAYS_SOFTWARE) is software; no GPU is software; on an
// X11 session the X display's renderer decides (a remote or virtual X server
// renders in software even with a GPU in the machine); a Wayland session
// paints with the GPU. When nothing can be told, WebKit's default (the GPU)
// stays.
PaintingChoice choose_page_painting(const PaintingProbes& probes);

}  // namespace quorvane::shell
