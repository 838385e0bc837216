/*
 * Decides from a label and a direction whether a device is physical or virtual. The label is
 * repaired and lower-cased once, then searched for the family patterns of its direction, and for
 * the generic words only when no family matched. Both tables must hold lower-case text, or their
 * entries could not match.
 */
#include "engine/devices/classify.hpp"

#include <array>

#include <glib.h>

#include "common/text.hpp"

namespace quorvane::engine {
namespace {

struct FamilyRow {
  std::string_view family;
  std::string_view render_pattern;   // on an output
  std::string_view capture_pattern;  // on an input
};

// In this order: the first row that matches decides.
constexpr std::array<FamilyRow, 4> kFamilies{{
    {"vb-cable", "cable input (vb-audio virtual cable)", "cable output (vb-audio virtual cable)"},
    {"voicemeeter-vaio", "voicemeeter input (vb-audio voicemeeter vaio)",
     "voicemeeter output (vb-audio voicemeeter vaio)"},
    {"voicemeeter-aux", "voicemeeter aux input (vb-audio voicemeeter aux vaio)",
     "voicemeeter aux output (vb-audio voicemeeter aux vaio)"},
    {"voicemeeter-vaio3", "voicemeeter vaio3 input (vb-audio voicemeeter vaio3)",
     "voicemeeter vaio3 output (vb-audio voicemeeter vaio3)"},
}};

constexpr std::array<std::string_view, 4> kGenericVirtualWords{"virtual", "cable", "vaio", "loopback"};

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string valid = sanitize_utf8(text);
  // g_utf8_strdown needs valid UTF-8, hence the repaired copy; its result is a separate GLib
  // allocation, copied and then released with g_free.
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  if (lowered == nullptr) return to_lower_ascii(valid);
  std::string out(lowered);
  g_free(lowered);
  return out;
}

VirtualClassification classify_virtual_device(std::string_view label, DeviceDirection direction) {
  const std::string lowered = unicode_lower(label);
  for (const auto& row : kFamilies) {
    // The side matters: "CABLE Input (VB-Audio Virtual Cable)" on an output is the vb-cable sink,
    // while the same label on an input misses that row and ends as UnknownVirtual through the word
    // "virtual".
    std::string_view pattern = direction == DeviceDirection::Output ? row.render_pattern : row.capture_pattern;
    if (lowered.find(pattern) != std::string::npos) {
      return {direction == DeviceDirection::Output ? DeviceKind::VirtualSink : DeviceKind::VirtualSource,
              std::string(row.family)};
    }
  }
  for (std::string_view word : kGenericVirtualWords) {
    if (lowered.find(word) != std::string::npos) return {DeviceKind::UnknownVirtual, std::nullopt};
  }
  return {DeviceKind::Physical, std::nullopt};
}

}  // namespace quorvane::engine
