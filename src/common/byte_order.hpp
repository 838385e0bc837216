#pragma once
// Fixed-width integers laid out byte by byte in a stated order, whatever the
// machine's own: the wire formats spoken with the sidecars and workers, and
// the files read and written. Works on any one-byte type (char, unsigned
// char, uint8_t, std::byte).
#include <cstddef>
#include <cstdint>

namespace quorvane {

template <typename T>
concept ByteLike = sizeof(T) == 1;

template <typename T, ByteLike Byte>
constexpr void store_le(Byte* out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<Byte>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename T, ByteLike Byte>
constexpr void store_be(Byte* out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<Byte>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
  }
}

template <typename T, ByteLike Byte>
constexpr T load_le(const Byte* in) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  return static_cast<T>(value);
}

template <typename T, ByteLike Byte>
constexpr T load_be(const Byte* in) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = value << 8 | static_cast<uint8_t>(in[i]);
  return static_cast<T>(value);
}

// Appends `value` to a string or vector of bytes.
template <typename T, typename Bytes>
void append_le(Bytes& out, T value) {
  typename Bytes::value_type bytes[sizeof(T)];
  store_le(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T, typename Bytes>
void append_be(Bytes& out, T value) {
  typename Bytes::value_type bytes[sizeof(T)];
  store_be(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace quorvane
