// Decodes arbitrary bytes as a clip worker's output, frame after frame, the
// way the reader thread does, and checks what every decoded event promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "studio/protocol.hpp"

using namespace quorvane::studio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryByteSource source({data, size});
  for (;;) {
    auto event = read_worker_event(source);
    if (!event) {
      (void)event.error().display();
      break;
    }
    if (auto* result = std::get_if<ResultEvent>(&*event)) {
      if (result->wav.size() > kWavBlobCap || result->source_wav.size() > kWavBlobCap) std::abort();
    }
  }
  return 0;
}
