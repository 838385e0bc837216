/*
 * Decides between GPU and CPU painting from the probes it is given, without touching EGL or the
 * environment itself. choose_page_painting returns at the first case that settles the matter, so
 * the order of its checks decides both the result and which probes run.
 */
#include "shell/page_painting.hpp"

#include <array>

#include "common/text.hpp"

namespace quorvane::shell {

namespace {

bool is_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = to_lower_ascii(trim(*value));
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// As GDK picks its backend: the first of GDK_BACKEND's list, else Wayland
// when its display is set, else X11.
bool x11_session(const PaintingProbes& probes) {
  const std::string backend = probes.env("GDK_BACKEND").value_or("");
  if (!backend.empty()) {
    // "wayland,x11" gives "wayland". Without a comma the whole value is taken, and any other first
    // entry falls through to the display variables.
    std::string_view first = trim(std::string_view(backend).substr(0, backend.find(',')));
    if (first == "x11") return true;
    if (first == "wayland") return false;
  }
  if (non_empty(probes.env("WAYLAND_DISPLAY"))) return false;
  return non_empty(probes.env("DISPLAY"));
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  // Lowercased because the names below are matched in lower case anywhere in the string, so "zink
  // (llvmpipe)" counts too.
  const std::string lower = to_lower_ascii(renderer);
  static constexpr std::array kSoftware = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
  for (const char* name : kSoftware)
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

PaintingChoice choose_page_painting(const PaintingProbes& probes) {
  using Paint = PaintingChoice::Paint;
  // Any value counts as the user's choice, even "0" or an empty one.
  if (auto own = probes.env(kCpuPaintingVariable))
    return {Paint::as_set, std::string(kCpuPaintingVariable) + "=" + safe_quote(*own) + " is set"};
  if (is_true(probes.env("LIBGL_ALWAYS_SOFTWARE"))) return {Paint::cpu, "LIBGL_ALWAYS_SOFTWARE is set"};
  const GlDevices devices = probes.devices();
  if (devices == GlDevices::software_only) return {Paint::cpu, "no GPU: GL is software"};
  // Also taken when neither display variable is set.
  if (!x11_session(probes))
    return {Paint::gpu, devices == GlDevices::gpu ? "a GPU, and no X11 session" : "no X11 session to ask"};
  auto renderer = probes.x11_renderer();
  // A failed probe keeps the GPU, and its error goes into the reason for the log.
  if (!renderer) return {Paint::gpu, "the X display's GL renderer is unknown (" + renderer.error() + ")"};
  const std::string quoted = safe_quote(*renderer);
  if (is_software_renderer(*renderer)) return {Paint::cpu, "the X display's GL is software: " + quoted};
  return {Paint::gpu, "the X display's GL renderer: " + quoted};
}

}  // namespace quorvane::shell
