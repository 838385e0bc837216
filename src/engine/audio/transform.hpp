#pragma once
// Every running engine turns 480-sample blocks into 480-sample blocks through
// one Transform. TransformKind names which one; build_transform_host builds it
// (transform_host.hpp).
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::engine {

struct EngineHealth;
class SidecarChildRecord;  // sidecar_child_record.hpp

namespace kind {
struct Passthrough {
  bool operator==(const Passthrough&) const = default;
};
struct TestHardClip {
  float threshold = 0.0f;
  bool operator==(const TestHardClip&) const = default;
};
struct SidecarPassthrough {
  bool operator==(const SidecarPassthrough&) const = default;
};
struct RvcSidecarEcho {
  bool operator==(const RvcSidecarEcho&) const = default;
};
struct Rvc {
  std::string model_path;
  std::optional<std::string> index_path;
  float pitch_semitones = 0.0f;
  float index_rate = 0.0f;
  bool operator==(const Rvc&) const = default;
};
struct PilotRadio {
  bool operator==(const PilotRadio&) const = default;
};
struct Telephone {
  bool operator==(const Telephone&) const = default;
};
struct Megaphone {
  bool operator==(const Megaphone&) const = default;
};
struct Robot {
  bool operator==(const Robot&) const = default;
};
struct CleanStudioMic {
  bool operator==(const CleanStudioMic&) const = default;
};
struct PodcastVoice {
  bool operator==(const PodcastVoice&) const = default;
};
struct Reverb {
  bool operator==(const Reverb&) const = default;
};
struct Demon {
  bool operator==(const Demon&) const = default;
};
struct Autotune {
  bool operator==(const Autotune&) const = default;
};
}  // namespace kind

// The fourteen kinds, in their fixed order.
using TransformKind =
    std::variant<kind::Passthrough, kind::TestHardClip, kind::SidecarPassthrough, kind::RvcSidecarEcho, kind::Rvc,
                 kind::PilotRadio, kind::Telephone, kind::Megaphone, kind::Robot, kind::CleanStudioMic,
                 kind::PodcastVoice, kind::Reverb, kind::Demon, kind::Autotune>;

// "passthrough", "test-hard-clip", ... (used in log lines).
std::string_view spec_name(const TransformKind& kind);
// Variant name, with fields in braces for TestHardClip and Rvc:
// TestHardClip { threshold: 0.05 }, Rvc { model_path: "m", index_path: None, ... }.
std::string debug_text(const TransformKind& kind);
// The spec name's kind, for the offline renderer and tests; nothing for an
// unknown name or a kind that needs fields other than TestHardClip's.
std::optional<TransformKind> builtin_kind_from_spec_name(std::string_view name);

inline constexpr size_t kBlockSize = 480;  // 10 ms at 48 kHz

// A running transform, driven from one thread at a time.
class Transform {
 public:
  virtual ~Transform() = default;
  virtual size_t block_size() const { return kBlockSize; }
  // Transforms one block. Real-time safe: never allocates, never blocks on a
  // lock (a sidecar transform blocks on its child's pipe only).
  virtual void process(std::span<const float> input, std::span<float> output) = 0;
  // Sticky failure text, if the transform has failed.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
  // The sidecar child record, for teardown.
  virtual std::shared_ptr<SidecarChildRecord> child() const { return nullptr; }
  // By value: a transform that keeps the record takes it over.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void attach_health(std::shared_ptr<EngineHealth> /*health*/) {}
};

struct TransformHost {
  TransformKind kind;
  std::unique_ptr<Transform> transform;
};

struct TransformBuildError {
  // ProgramMissing: the sidecar's program is not beside our executable (a
  // build without the voice-conversion program); `text` is the path looked at.
  enum class Variant { Unsupported, SidecarUnavailable, ProgramMissing };
  Variant variant;
  std::string text;
  // "Unsupported(\"...\")" / "SidecarUnavailable(\"...\")" / "ProgramMissing(\"...\")"
  std::string debug_text() const;
};

}  // namespace quorvane::engine
