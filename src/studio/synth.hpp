#pragma once
// Clip synthesis: the command that accepts a request and the background job
// that sends it to the clip worker, relays progress, stores the clip and
// reports "studio:clip-done" or "studio:clip-failed".
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "studio/errors.hpp"
#include "studio/json_fields.hpp"
#include "studio/state.hpp"
#include "studio/types.hpp"

namespace quorvane::studio {

inline constexpr size_t kMaxTextChars = 5000;
inline constexpr size_t kDerivedTitleChars = 60;

inline constexpr const char* kEventClipProgress = "studio:clip-progress";
inline constexpr const char* kEventClipDone = "studio:clip-done";
inline constexpr const char* kEventClipFailed = "studio:clip-failed";

// "clip-" + wall-clock milliseconds (13+ hex digits) + "-" + nanoseconds within
// the second (8+ hex digits).
std::string new_clip_id();
std::string format_clip_id(uint64_t unix_ms, uint32_t sub_second_ns);
// The first non-blank line, trimmed, cut to 60 characters plus "…".
std::string clip_title(std::string_view text);

// Checks the request, starts the worker when needed, starts the job and
// answers its id at once.
std::expected<std::string, StudioError> start_clip_synthesis(StudioState& state, StudioSynthInput input);

// Command body of `studio_synth_clip`: the job id as a JSON string, or the
// error's display text.
std::expected<Json, std::string> studio_synth_clip(StudioState& state, StudioSynthInput input);

}  // namespace quorvane::studio
