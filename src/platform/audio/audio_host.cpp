/*
 * Names sample formats from a table indexed by enumerator value, so the table must follow
 * SampleFormat's order: F32 has value 10 and finds "F32" there.
 */
#include "platform/audio/audio_host.hpp"

namespace quorvane::platform {

std::string_view sample_format_name(SampleFormat format) {
  constexpr std::string_view names[] = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                        "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return names[static_cast<size_t>(format)];
}

}  // namespace quorvane::platform
