/*
 * Converts between WAV files on disk and vectors of float samples. Reading loads the whole file,
 * walks its chunks from byte 12 and returns at the first data chunk, which must come after a
 * format chunk. Writing puts a fixed 58-byte header before the raw samples and replaces the target
 * through a temporary file. Both directions report failure as a WavError value with a kind and a
 * one-line text.
 */
#include "wav_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <fmt/std.h>

#include "common/byte_order.hpp"

namespace quorvane::bench {
namespace {

static_assert(std::endian::native == std::endian::little, "float samples are copied as little-endian");

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kRate = 48000;

uint16_t u16(const uint8_t* p) { return load_le<uint16_t>(p); }
uint32_t u32(const uint8_t* p) { return load_le<uint32_t>(p); }

WavError error(WavError::Kind kind, std::string text) { return WavError{kind, std::move(text)}; }

void put16(std::string& out, uint16_t v) { append_le(out, v); }
void put32(std::string& out, uint32_t v) { append_le(out, v); }

}  // namespace

std::expected<std::vector<float>, WavError> read_mono_wav(const std::filesystem::path& path) {
  // Cleared so that an older error is not reported for this path; if it is still zero after a
  // failure, the message says "not a file". Directories are tested separately because opening one
  // as a stream can succeed.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) {
    const int err = errno;
    return std::unexpected(
        error(WavError::Kind::Unreadable,
              fmt::format("cannot read {}: {}", path, err != 0 ? std::strerror(err) : "not a file")));
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto not_wav = [&] {
    return std::unexpected(error(WavError::Kind::NotWav, fmt::format("{} is not a WAV file", path)));
  };
  // The length test comes first so that the comparisons stay inside the buffer. The size field at
  // byte 4 is not consulted; the walk relies on the real file length.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return not_wav();

  bool have_format = false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + at;
    const size_t size = u32(chunk + 4);
    const size_t body = at + 8;
    // The loop condition guarantees that body is not past the end, so this subtraction cannot
    // wrap.
    const size_t available = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > available) return not_wav();
      format = u16(chunk + 8);
      channels = u16(chunk + 10);
      rate = u32(chunk + 12);
      bits = u16(chunk + 22);
      if (format == kFormatExtensible) {
        // The sub-format sits 24 bytes into the body, so the 16 bytes required above are not
        // enough here.
        if (size < 40) return not_wav();
        format = u16(chunk + 8 + 24);  // the sub-format GUID begins with the format tag
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return not_wav();
      // The order of these checks decides the error: a stereo file at 44100 Hz is reported for its
      // channels, not its rate.
      if (channels != 1)
        return std::unexpected(
            error(WavError::Kind::WrongChannels, fmt::format("{} has {} channels; expected mono", path, channels)));
      if (rate != kRate)
        return std::unexpected(
            error(WavError::Kind::WrongRate, fmt::format("{} is {} Hz; expected 48000 Hz", path, rate)));
      const bool pcm16 = format == kFormatPcm && bits == 16;
      const bool float32 = format == kFormatFloat && bits == 32;
      if (!pcm16 && !float32)
        return std::unexpected(error(WavError::Kind::UnsupportedFormat,
                                     fmt::format("{} holds format {} with {} bits per sample; expected 16-bit PCM or "
                                                 "32-bit float",
                                                 path, format, bits)));
      // A data size beyond the end of the file (a truncated or streamed file) is cut to what is there.
      const size_t data_size = std::min(size, available);
      const uint8_t* data = chunk + 8;
      std::vector<float> samples;
      if (pcm16) {
        // Integer division drops an incomplete last sample: 5 bytes give 2 samples. Dividing by
        // 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        samples.resize(data_size / 2);
        for (size_t i = 0; i < samples.size(); ++i)
          samples[i] = static_cast<float>(static_cast<int16_t>(u16(data + 2 * i))) / 32768.0f;
      } else {
        // Float samples are copied as stored, with no scaling or clamping, so values beyond 1.0
        // survive.
        samples.resize(data_size / 4);
        std::memcpy(samples.data(), data, samples.size() * 4);
      }
      return samples;
    }
    if (size > available) break;
    // Chunks are padded to an even length, and the pad byte is not counted in the size: a 5-byte
    // body moves the position on by 6.
    at = body + size + (size & 1);
  }
  return not_wav();
}

std::expected<void, WavError> write_float_wav(const std::filesystem::path& path, std::span<const float> samples) {
  const auto fail = [&](const std::string& what) {
    return std::unexpected(error(WavError::Kind::Unwritable, fmt::format("cannot write {}: {}", path, what)));
  };
  const uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 4;
  // The RIFF size below is the data plus 50 bytes and must fit in 32 bits. The count is held in 64
  // bits so that this test sees the true value.
  if (data_bytes > 0xFFFFFFFFull - 50) return fail("too long for a WAV file");

  std::string header;
  header.append("RIFF");
  // Counts what follows this field: "WAVE", then the fmt, fact and data chunks with their headers.
  // For 480 samples that is 50 + 1920 = 1970, and the file is 8 bytes longer.
  put32(header, static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + data_bytes));
  header.append("WAVE");
  header.append("fmt ");
  put32(header, 18);
  put16(header, kFormatFloat);
  put16(header, 1);
  put32(header, kRate);
  put32(header, kRate * 4);
  put16(header, 4);
  put16(header, 32);
  put16(header, 0);  // no extension
  header.append("fact");
  put32(header, 4);
  put32(header, static_cast<uint32_t>(samples.size()));
  header.append("data");
  put32(header, static_cast<uint32_t>(data_bytes));

  // Being in the same directory keeps the rename on one filesystem, so the target is swapped in
  // one step and a failed write leaves the old file untouched.
  const std::filesystem::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  // A write may take fewer bytes than asked or be interrupted by a signal, so it repeats from
  // where it stopped until nothing is left.
  const auto write_all = [fd](const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  };
  // The sync runs before the rename, so the final name is not given to data that has yet to reach
  // the disk.
  const bool ok =
      write_all(header.data(), header.size()) && write_all(samples.data(), samples.size() * 4) && ::fsync(fd) == 0;
  // Saved at once, because close and unlink may overwrite errno before the message is built.
  const int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int rename_err = errno;
    ::unlink(temp.c_str());
    return fail(std::strerror(rename_err));
  }
  return {};
}

}  // namespace quorvane::bench
