#include "platform/pulse/cable_config.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace quorvane::platform::pulse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSystemDefaultPa = "/etc/pulse/default.pa";
constexpr std::string_view kBlockBegin =
    "### Velmorra virtual cable (begin): written by Velmorra; remove this block to remove the cable";
constexpr std::string_view kBlockEnd = "### Velmorra virtual cable (end)";

std::string default_pa_block() {
  const ServerModule sink = cable_sink_module();
  const ServerModule source = cable_source_module(kCableSinkName);
  // A cable that cannot load must never keep the server from starting.
  return fmt::format("{}\n.nofail\nload-module {} {}\nload-module {} {}\n.fail\n{}\n", kBlockBegin, sink.name,
                     sink.arguments, source.name, source.arguments, kBlockEnd);
}

// A string of the server's configuration language (SPA JSON).
std::string spa_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A line of the file without its end (and without the white space an editor
// may leave behind it).
std::string_view line_content(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// Byte range of the block we wrote: a begin line and the next end line, each
// a line of its own, with no other begin line between them. A marker's words
// inside another line, an end before any begin or a begin without an end do
// not make a block: those lines are the user's.
struct BlockRange {
  size_t begin = 0;
  size_t end = 0;  // past the end line's line break
};
std::optional<BlockRange> our_block(std::string_view text) {
  std::optional<size_t> begin;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find('\n', at);
    next = next == std::string_view::npos ? text.size() : next + 1;
    const std::string_view line = line_content(text.substr(at, next - at));
    if (line == kBlockBegin) {
      begin = at;
    } else if (line == kBlockEnd && begin) {
      return BlockRange{*begin, next};
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

ServerModule cable_sink_module() {
  return {"module-null-sink", fmt::format("sink_name={} format=float32le rate=48000 channels=2 "
                                          "sink_properties='device.description=\"{}\"'",
                                          kCableSinkName, kCableSinkDescription)};
}

ServerModule cable_source_module(std::string_view sink) {
  return {"module-remap-source",
          fmt::format("source_name={} master={}.monitor source_properties='device.description=\"{}\"'",
                      kCableSourceName, sink, kCableSourceDescription)};
}

ServerKind server_kind_of(std::string_view server_name) {
  return server_name.find("PipeWire") != std::string_view::npos ? ServerKind::PipeWire : ServerKind::PulseAudio;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<fs::path, std::string> cable_config_file(ServerKind kind, const EnvLookup& env) {
  auto absolute = [&](std::string_view name) -> std::optional<fs::path> {
    auto value = env(name);
    if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
  };
  const std::optional<fs::path> home = absolute("HOME");
  if (kind == ServerKind::PipeWire) {
    std::optional<fs::path> config = absolute("XDG_CONFIG_HOME");
    if (!config && home) config = *home / ".config";
    if (!config)
      return std::unexpected(std::string("no folder to keep it in (neither XDG_CONFIG_HOME nor HOME is set)"));
    return *config / "pipewire" / "pipewire-pulse.conf.d" / "velmorra-virtual-cable.conf";
  }
  // PulseAudio's own order: PULSE_CONFIG_PATH, then ~/.pulse, then ~/.config/pulse.
  if (auto config = absolute("PULSE_CONFIG_PATH")) return *config / "default.pa";
  if (!home) return std::unexpected(std::string("no folder to keep it in (HOME is not set)"));
  std::error_code ignored;
  if (fs::exists(*home / ".pulse" / "default.pa", ignored)) return *home / ".pulse" / "default.pa";
  return *home / ".config" / "pulse" / "default.pa";
}

std::string default_pa_with_cable(const std::optional<std::string>& existing) {
  const std::string block = default_pa_block();
  if (!existing) {
    return fmt::format(
        "# PulseAudio reads this file instead of the system's: the system's\n"
        "# configuration first, then the virtual cable that Velmorra made.\n"
        ".include {}\n\n{}",
        kSystemDefaultPa, block);
  }
  std::string text = *existing;
  if (auto ours = our_block(text)) return text.replace(ours->begin, ours->end - ours->begin, block);
  // Anything that is not clearly our block is the user's: it stays as it is.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + "\n" + block;
}

std::string pipewire_cable_drop_in() {
  const ServerModule sink = cable_sink_module();
  const ServerModule source = cable_source_module(kCableSinkName);
  return fmt::format(
      "# The virtual cable that Velmorra made, loaded at every start of\n"
      "# pipewire-pulse. Delete this file to remove it.\n"
      "pulse.cmd = [\n"
      "    {{ cmd = \"load-module\" args = {} flags = [ \"nofail\" ] }}\n"
      "    {{ cmd = \"load-module\" args = {} flags = [ \"nofail\" ] }}\n"
      "]\n",
      spa_string(sink.name + " " + sink.arguments), spa_string(source.name + " " + source.arguments));
}

}  // namespace quorvane::platform::pulse
