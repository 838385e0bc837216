/*
 * Makes the bridge key and turns a posted text into a typed message or an error text. A text
 * passes the key check, the size limit and a nesting check that builds no value, in this order,
 * before it is parsed and sorted by its kind. The order matters: the costlier steps see input that
 * the cheaper ones have already bounded.
 */
#include "shell/bridge_message.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <stdexcept>

namespace quorvane::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kMalformed = "malformed bridge message";

// Walks one JSON text without building anything: is it well formed, and does
// it stay within the nesting bound?
class NestingCheck {
 public:
  // Returning true tells the parser to go on; plain values and keys add no depth.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool key(json::string_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Tells a stop at the nesting bound from a syntax error, since sax_parse returns false for both.
  bool too_deep = false;

 private:
  bool enter() {
    // Objects and arrays count alike: the 64th open level passes, the 65th stops the parse at
    // once.
    if (++depth_ <= kMaxBridgeNesting) return true;
    too_deep = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

enum class Shape { Fine, Malformed, TooDeep };

Shape shape_of(std::string_view text) {
  NestingCheck check;
  // The last argument makes the parse strict, so text after the JSON value counts as malformed.
  bool ok = json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true);
  if (check.too_deep) return Shape::TooDeep;
  return ok ? Shape::Fine : Shape::Malformed;
}

std::string too_deep_text() {
  return "bridge message nests deeper than " + std::to_string(kMaxBridgeNesting) + " levels";
}

// A field of another type is treated like a missing one, so callers have a single case to refuse.
std::optional<std::string> text_field(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string make_bridge_key() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes reports success with 1; on anything else no key is made and the exception goes to
  // the caller.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the bridge key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Two digits per byte, leading zeros kept: 0xa7 gives "a7" and 0x05 gives "05", so 32 bytes make
  // 64 digits.
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text, std::string_view key) {
  // An empty key is refused because comparing zero bytes would match any text. The length test
  // must come before the comparison, which reads key.size() bytes of the text. CRYPTO_memcmp takes
  // the same time wherever the first difference lies.
  if (key.empty() || text.size() < key.size() || CRYPTO_memcmp(text.data(), key.data(), key.size()) != 0)
    return std::unexpected("refused: the bridge answers the application's top frame only");
  // The key does not count towards the size limit: exactly 1048576 bytes of JSON still pass.
  text.remove_prefix(key.size());
  if (text.size() > kMaxBridgeMessageBytes)
    return std::unexpected("bridge message too large: " + std::to_string(text.size()) + " bytes (at most " +
                           std::to_string(kMaxBridgeMessageBytes) + ")");
  switch (shape_of(text)) {
    case Shape::Fine: break;
    case Shape::Malformed: return std::unexpected(std::string(kMalformed));
    case Shape::TooDeep: return std::unexpected(too_deep_text());
  }
  // Within both bounds now: building and copying the value is safe.
  const json message = json::parse(text, nullptr, false);
  // With exceptions turned off a failed parse gives a discarded value, which is checked here
  // together with the type, as the field lookups below expect an object.
  if (message.is_discarded() || !message.is_object()) return std::unexpected(std::string(kMalformed));
  auto kind = text_field(message, "kind");
  if (!kind) return std::unexpected(std::string(kMalformed));

  BridgeMessage out;
  if (*kind == "invoke") {
    auto name = text_field(message, "cmd");
    auto args = text_field(message, "args");
    if (!name || !args) return std::unexpected(std::string(kMalformed));
    // The argument text is read by the command router, which describes what
    // is wrong with it; only its nesting is bounded here.
    if (shape_of(*args) == Shape::TooDeep) return std::unexpected(too_deep_text());
    out.kind = BridgeMessage::Kind::Invoke;
    out.name = std::move(*name);
    out.args_json = std::move(*args);
    return out;
  }
  if (*kind == "emit") {
    auto event = text_field(message, "event");
    if (!event) return std::unexpected(std::string(kMalformed));
    out.kind = BridgeMessage::Kind::Emit;
    out.name = std::move(*event);
    // An absent payload and an explicit null both arrive as null.
    out.value = message.value("payload", json());
    return out;
  }
  if (*kind == "facility") {
    auto call = text_field(message, "call");
    if (!call) return std::unexpected(std::string(kMalformed));
    out.kind = BridgeMessage::Kind::Facility;
    out.name = std::move(*call);
    auto args = message.find("args");
    // Missing arguments, or ones that are not an object, become an empty object, so facility code
    // can look up fields without checking the type first.
    out.value = args != message.end() && args->is_object() ? *args : json::object();
    return out;
  }
  return std::unexpected(std::string(kMalformed));
}

}  // namespace quorvane::shell
