#include "app/command_payload.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::app {

using nlohmann::ordered_json;

namespace {

// Deeper payloads are refused: nothing the page sends nests more than a few levels,
// and the records' readers walk values recursively.
constexpr size_t kMaxDepth = 256;

// "~" and "/" escaped as a JSON pointer segment.
std::string pointer_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Builds the value like nlohmann's own DOM reader (a repeated key keeps its
// last value, in the place of the first) and notes every repeated key with the
// pointer of its object. Linear in the text: each open object indexes its keys
// in a hash map (an ordered object's own lookup is a linear search), and a
// pointer is spelled out only for an object that repeats a key, within a
// budget in proportion to the text, so a long key above many small objects
// that repeat keys cannot make the notes grow with the square of the text.
class ArgsReader {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  // Pointers spelled out and notes kept for repeated keys may take a few
  // times the text's size in all (no payload the page makes repeats a key).
  ArgsReader(JsonArgs& out, size_t text_size) : out_(out), note_budget_(4 * text_size + 4096) {}

  bool null() { return add(ordered_json(nullptr)); }
  bool boolean(bool v) { return add(ordered_json(v)); }
  bool number_integer(number_integer_t v) { return add(ordered_json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(ordered_json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(ordered_json(v)); }
  bool string(string_t& v) { return add(ordered_json(std::move(v))); }
  bool binary(binary_t& v) { return add(ordered_json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(ordered_json::object()); }
  bool start_array(std::size_t) { return open(ordered_json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& frame = stack_.back();
    auto [slot, first] = frame.slots.try_emplace(k, frame.slots.size());
    frame.pending_slot = slot->second;
    if (first) {
      frame.pending_key = std::move(k);
      return true;
    }
    if (!frame.pointer) {
      frame.pointer = pointer_of_top();
      if (!charge(frame.pointer->size())) return false;
    }
    if (frame.noted.contains(k)) return true;
    if (!charge(frame.pointer->size() + 2 * k.size())) return false;
    frame.noted.insert(k);
    out_.repeated.push_back(RepeatedKey{*frame.pointer, std::move(k)});
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool charge(size_t bytes) {
    note_bytes_ += bytes;
    if (note_bytes_ <= note_budget_) return true;
    error_ = "payload repeats keys in too many places";
    return false;
  }

  struct Frame {
    ordered_json* node;
    // Where the container sits in its parent: a key or an index.
    std::string key_in_parent;
    size_t index_in_parent = 0;
    bool in_object = false;
    // Objects only: the place of each key, the key and place of the value to
    // come, this object's pointer once a repeated key needs it and the
    // repeated keys noted.
    std::unordered_map<std::string, size_t> slots;
    std::string pending_key;
    size_t pending_slot = 0;
    std::optional<std::string> pointer;
    std::unordered_set<std::string> noted;
  };

  // The JSON pointer of the innermost open container.
  std::string pointer_of_top() const {
    std::string pointer;
    for (size_t i = 1; i < stack_.size(); ++i) {
      const Frame& frame = stack_[i];
      pointer += '/';
      pointer += frame.in_object ? pointer_segment(frame.key_in_parent) : std::to_string(frame.index_in_parent);
    }
    return pointer;
  }

  // Places `value` in the current container (or as the root) and returns it.
  ordered_json* place(ordered_json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Frame& frame = stack_.back();
    if (frame.node->is_object()) {
      auto& members = frame.node->get_ref<ordered_json::object_t&>();
      if (frame.pending_slot < members.size()) {  // a repeated key: the first place, the last value
        ordered_json& slot = members.begin()[frame.pending_slot].second;
        slot = std::move(value);
        return &slot;
      }
      members.emplace_back(std::move(frame.pending_key), std::move(value));
      return &members.back().second;
    }
    frame.node->push_back(std::move(value));
    return &frame.node->back();
  }

  bool add(ordered_json value) {
    place(std::move(value));
    return true;
  }

  bool open(ordered_json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "payload nests deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    Frame frame;
    if (!stack_.empty()) {
      const Frame& parent = stack_.back();
      frame.in_object = parent.node->is_object();
      if (frame.in_object) {
        const auto& members = parent.node->get_ref<const ordered_json::object_t&>();
        frame.key_in_parent =
            parent.pending_slot < members.size() ? members.begin()[parent.pending_slot].first : parent.pending_key;
      } else {
        frame.index_in_parent = parent.node->size();
      }
    }
    frame.node = place(std::move(container));
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonArgs& out_;
  std::vector<Frame> stack_;
  size_t note_budget_;
  size_t note_bytes_ = 0;
  std::string error_;
};

// "[json.exception.parse_error.101] parse error at ..." without the bracketed tag.
std::string reader_message(std::string message) {
  if (message.starts_with("[json.exception.")) {
    const auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

}  // namespace

std::expected<JsonArgs, std::string> parse_json_args(std::string_view text) {
  JsonArgs args;
  args.value = nullptr;
  ArgsReader reader(args, text.size());
  const bool ok =
      ordered_json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    std::string message = reader.error().empty() ? std::string("unreadable JSON") : reader_message(reader.error());
    return std::unexpected(std::move(message));
  }
  return args;
}

JsonArgs JsonArgs::member(std::string_view key) const {
  JsonArgs sub;
  sub.value = nullptr;
  if (!value.is_object()) return sub;
  const auto found = value.find(key);
  if (found == value.end()) return sub;
  sub.value = *found;
  const std::string prefix = "/" + pointer_segment(key);
  for (const RepeatedKey& repeated : repeated) {
    if (repeated.object == prefix) {
      sub.repeated.push_back(RepeatedKey{"", repeated.key});
    } else if (repeated.object.starts_with(prefix + "/")) {
      sub.repeated.push_back(RepeatedKey{repeated.object.substr(prefix.size()), repeated.key});
    }
  }
  return sub;
}

bool JsonArgs::has_repeated(std::string_view key) const {
  return std::any_of(repeated.begin(), repeated.end(),
                     [&](const RepeatedKey& r) { return r.object.empty() && r.key == key; });
}

}  // namespace quorvane::app
