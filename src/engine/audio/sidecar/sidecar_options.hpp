#pragma once
// What the sidecar transforms are built with: the bounds of each exchange
// with a child that neither answers nor exits (without one a silent child
// would hold the audio thread and every later engine request), and the slot
// a warm sidecar is taken from.
#include <chrono>

namespace quorvane::engine {

class PrewarmSlot;

// A fresh sidecar: the acknowledgement of the header.
inline constexpr std::chrono::milliseconds kSidecarHandshakeTimeout{10'000};
// A parked sidecar: the model load may take a while, the acknowledgement of
// the header may not. Past either, the child is killed and the start fails
// through the exit diagnostics.
inline constexpr std::chrono::milliseconds kWarmSidecarModelLoadTimeout{60'000};
inline constexpr std::chrono::milliseconds kWarmSidecarAckTimeout{10'000};

struct SidecarTimeouts {
  std::chrono::milliseconds handshake = kSidecarHandshakeTimeout;
  std::chrono::milliseconds model_load = kWarmSidecarModelLoadTimeout;
  std::chrono::milliseconds ack = kWarmSidecarAckTimeout;
};

struct SidecarOptions {
  SidecarTimeouts timeouts{};
  // Where Rvc takes its warm sidecar from; null: the application's slot.
  PrewarmSlot* prewarm = nullptr;
};

}  // namespace quorvane::engine
