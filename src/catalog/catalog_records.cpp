/*
 * Turns catalog JSON into typed records and the records back into ordered JSON. Text is parsed,
 * and an already parsed value converted, into a JsonNode tree, so that both kinds of input run
 * through the same readers. Those readers nest: catalog, voice, then file, each handing
 * `read_record` a table of field names and a lambda that stores the value at a given index. The
 * first failure travels up as a ReadError with a byte offset and becomes a sentence only at the
 * entry points, where Source says whether a position can be added.
 */
#include "catalog/catalog_records.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <span>

#include "catalog/json_tree.hpp"

namespace quorvane::catalog {
namespace {

// A failure on its way up. The position stays a byte offset so that the readers need not know the
// text, and `finish` counts lines once, for the one error that is reported.
struct ReadError {
  std::string message;
  size_t offset = JsonNode::kNoOffset;
};
template <typename T>
using Read = std::expected<T, ReadError>;

// Whether the tree came from text: positions in messages, duplicate keys refused.
struct Source {
  // Read only by `finish`, to turn an offset into a line and column. It is a view, so the caller's
  // text must stay alive until the error is built.
  std::string_view text;
  bool from_text = false;
};

std::string finish(const ReadError& error, const Source& source) {
  if (!source.from_text || error.offset == JsonNode::kNoOffset) return error.message;
  return fmt::format("{} at {}", error.message, line_column(source.text, error.offset));
}

std::string unexpected_text(const JsonNode& n) {
  switch (n.type) {
    case JsonNode::Type::Null: return "null";
    case JsonNode::Type::Bool: return fmt::format("boolean `{}`", n.boolean);
    case JsonNode::Type::Int: return fmt::format("integer `{}`", n.integer);
    case JsonNode::Type::Uint: return fmt::format("integer `{}`", n.unsigned_integer);
    case JsonNode::Type::Float: return fmt::format("floating point `{}`", n.text);
    // Dumping through the JSON library adds the quotes and escapes a quote or line feed inside the
    // string, which keeps the message on one line.
    case JsonNode::Type::String: return fmt::format("string {}", nlohmann::json(n.text).dump());
    case JsonNode::Type::Array: return "sequence";
    case JsonNode::Type::Object: return "map";
  }
  return "value";
}

ReadError invalid_type(const JsonNode& n, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected_text(n), expected), n.end};
}

Read<std::string> read_string(const JsonNode& n) {
  if (n.type != JsonNode::Type::String) return std::unexpected(invalid_type(n, "a string"));
  return n.text;
}

// Null gives none, but another non-string type is still an error, so a number under `coverUrl`
// fails the record instead of being dropped.
Read<std::optional<std::string>> read_optional_string(const JsonNode& n) {
  if (n.type == JsonNode::Type::Null) return std::optional<std::string>{};
  auto s = read_string(n);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Takes both integer kinds, because the JSON library parses 5 from text as unsigned and -5 as
// signed, while a value built in memory may hold 5 as signed. `max` is inclusive: with the u32
// limit 4294967295 passes and 4294967296 is refused. An integer too large for 64 bits arrives as a
// float and so fails as a wrong type, not as a wrong value.
Read<uint64_t> read_unsigned(const JsonNode& n, uint64_t max, std::string_view name) {
  if (n.type == JsonNode::Type::Uint) {
    if (n.unsigned_integer > max) {
      return std::unexpected(
          ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_integer, name), n.end});
    }
    return n.unsigned_integer;
  }
  if (n.type == JsonNode::Type::Int) {
    // The sign test must come before the cast: -1 cast to uint64_t is 18446744073709551615, which
    // would pass a `max` of that size.
    if (n.integer >= 0 && static_cast<uint64_t>(n.integer) <= max) return static_cast<uint64_t>(n.integer);
    return std::unexpected(ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.integer, name), n.end});
  }
  return std::unexpected(invalid_type(n, name));
}

template <typename T>
using ElementReader = std::function<Read<T>(const JsonNode&)>;

// Reads the elements in order and stops at the first that fails, so one bad element fails the
// whole list. Null is not taken for an empty list.
template <typename T>
Read<std::vector<T>> read_sequence(const JsonNode& n, const ElementReader<T>& element) {
  if (n.type != JsonNode::Type::Array) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) {
    auto value = element(item);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// The position of an entry in its table is the index `take` receives and, for a record written as
// an array, the place of its value. Reordering a table therefore means renumbering the switch that
// goes with it.
struct FieldSpec {
  std::string_view name;
  bool required;
};

// Walks a record given as an object or as an array of its values, calling
// `take(index, value)` per listed field, in document order.
Read<void> read_record(const JsonNode& n, const Source& source, std::string_view struct_name,
                       std::span<const FieldSpec> fields,
                       const std::function<Read<void>(size_t, const JsonNode&)>& take) {
  // An array has no names to tell which value is left out, so its length must match the table
  // exactly, optional fields included: a voice of six values fails with "invalid length 6,
  // expected struct CatalogVoice with 8 elements". An unused optional field has to be written as
  // null.
  if (n.type == JsonNode::Type::Array) {
    if (n.items.size() != fields.size()) {
      return std::unexpected(ReadError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                   n.items.size(), struct_name, fields.size()),
                                       n.end});
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (auto r = take(i, n.items[i]); !r) return r;
    }
    return {};
  }
  if (n.type != JsonNode::Type::Object) return std::unexpected(invalid_type(n, fmt::format("struct {}", struct_name)));

  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : n.members) {
    size_t index = fields.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == key) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) continue;  // unknown keys are skipped
    // The check sits before `take`, so the second value is refused unread, and the position is the
    // end of that second value.
    if (seen[index] && source.from_text) {
      return std::unexpected(ReadError{fmt::format("duplicate field `{}`", key), value.end});
    }
    seen[index] = true;
    if (auto r = take(index, value); !r) return r;
  }
  // Runs after the members, so a bad value is reported ahead of a missing key. Of several missing
  // keys the first in table order is named, at the end of the record.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(ReadError{fmt::format("missing field `{}`", fields[i].name), n.end});
    }
  }
  return {};
}

// Joins a reader to a record field: a success is moved into `slot`, a failure leaves `slot` as it
// was and passes the error on unchanged.
template <typename T>
Read<void> assign(T& slot, Read<T>&& value) {
  if (!value) return std::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

constexpr std::array<FieldSpec, 4> kFileFields{{{"kind", true}, {"url", true}, {"size", true}, {"sha256", true}}};

// Serves both catalogs; `struct_name` shows up in error texts and changes nothing else.
Read<CatalogVoiceFile> read_file(const JsonNode& n, const Source& source, std::string_view struct_name) {
  CatalogVoiceFile file;
  auto r = read_record(n, source, struct_name, kFileFields, [&](size_t i, const JsonNode& v) -> Read<void> {
    switch (i) {
      case 0: return assign(file.kind, read_string(v));
      case 1: return assign(file.url, read_string(v));
      case 2: return assign(file.size, read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64"));
      default: return assign(file.sha256, read_string(v));
    }
  });
  if (!r) return std::unexpected(r.error());
  return file;
}

// Entries 0 to 7 pair with the cases in `read_voice`. `demoUrl` comes before `coverUrl` here, the
// reverse of the premium table.
constexpr std::array<FieldSpec, 8> kVoiceFields{{{"id", true},
                                                 {"name", true},
                                                 {"description", true},
                                                 {"category", true},
                                                 {"tier", true},
                                                 {"files", true},
                                                 {"demoUrl", false},
                                                 {"coverUrl", false}}};

Read<CatalogVoice> read_voice(const JsonNode& n, const Source& source) {
  CatalogVoice voice;
  const ElementReader<CatalogVoiceFile> file = [&](const JsonNode& v) {
    return read_file(v, source, "CatalogVoiceFile");
  };
  auto r = read_record(n, source, "CatalogVoice", kVoiceFields, [&](size_t i, const JsonNode& v) -> Read<void> {
    switch (i) {
      case 0: return assign(voice.id, read_string(v));
      case 1: return assign(voice.name, read_string(v));
      case 2: return assign(voice.description, read_string(v));
      case 3: return assign(voice.category, read_string(v));
      case 4: return assign(voice.tier, read_string(v));
      case 5: return assign(voice.files, read_sequence(v, file));
      case 6: return assign(voice.demo_url, read_optional_string(v));
      default: return assign(voice.cover_url, read_optional_string(v));
    }
  });
  if (!r) return std::unexpected(r.error());
  return voice;
}

// The numbering differs from `kVoiceFields`: there is no `tier`, so `files` is 4 here and 5 there.
// Copying a case from `read_voice` without checking its number could fill the wrong field.
constexpr std::array<FieldSpec, 8> kPremiumVoiceFields{{{"id", true},
                                                        {"name", true},
                                                        {"description", true},
                                                        {"category", true},
                                                        {"files", true},
                                                        {"coverUrl", false},
                                                        {"demoUrl", false},
                                                        {"defaults", false}}};

Read<PremiumCatalogVoice> read_premium_voice(const JsonNode& n, const Source& source) {
  PremiumCatalogVoice voice;
  const ElementReader<PremiumCatalogFile> file = [&](const JsonNode& v) {
    return read_file(v, source, "PremiumCatalogFile");
  };
  auto r = read_record(n, source, "PremiumCatalogVoice", kPremiumVoiceFields,
                       [&](size_t i, const JsonNode& v) -> Read<void> {
                         switch (i) {
                           case 0: return assign(voice.id, read_string(v));
                           case 1: return assign(voice.name, read_string(v));
                           case 2: return assign(voice.description, read_string(v));
                           case 3: return assign(voice.category, read_string(v));
                           case 4: return assign(voice.files, read_sequence(v, file));
                           case 5: return assign(voice.cover_url, read_optional_string(v));
                           case 6: return assign(voice.demo_url, read_optional_string(v));
                           default:
                             // Null counts as absent, so that writing the record back leaves the
                             // key out. Another value of whatever type is kept whole and
                             // unchecked.
                             if (v.type == JsonNode::Type::Null) {
                               voice.defaults.reset();
                             } else {
                               voice.defaults = json_value_from_tree(v);
                             }
                             return {};
                         }
                       });
  if (!r) return std::unexpected(r.error());
  return voice;
}

constexpr std::array<FieldSpec, 3> kCatalogFields{{{"version", true}, {"updatedAt", true}, {"voices", true}}};

template <typename Catalog, typename Voice>
Read<Catalog> read_catalog(const JsonNode& n, const Source& source, std::string_view struct_name,
                           const ElementReader<Voice>& voice) {
  Catalog catalog;
  auto r = read_record(n, source, struct_name, kCatalogFields, [&](size_t i, const JsonNode& v) -> Read<void> {
    switch (i) {
      case 0: {
        // Does not use `assign`, because the reader yields 64 bits and the field holds 32. The
        // limit passed here is what makes the narrowing cast lossless.
        auto version = read_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32");
        if (!version) return std::unexpected(version.error());
        catalog.version = static_cast<uint32_t>(*version);
        return {};
      }
      case 1: return assign(catalog.updated_at, read_string(v));
      default: return assign(catalog.voices, read_sequence(v, voice));
    }
  });
  if (!r) return std::unexpected(r.error());
  return catalog;
}

// Whether containers in `value` nest deeper than `limit` (walked without
// recursion: an argument from the page may be nested arbitrarily deep).
template <typename Json>
bool nests_deeper_than(const Json& value, size_t limit) {
  // Pairs of a value and its depth, the outermost being 1. Scalars are skipped before the depth
  // test, so with a limit of 1 `[5]` passes, while `[[]]` does not, because the inner array is
  // popped with depth 2.
  std::vector<std::pair<const Json*, size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// A voice record from a value the page handed back: no positions, repeated
// keys already gone.
template <typename Voice, typename Json>
std::expected<Voice, std::string> voice_from_value(const Json& value,
                                                   Read<Voice> (*read)(const JsonNode&, const Source&)) {
  // Must come before the conversion below, which recurses once per level and has no limit of its
  // own.
  if (nests_deeper_than(value, kMaxCatalogNesting)) return std::unexpected(std::string("recursion limit exceeded"));
  const Source source;
  // The tree is a temporary that ends with this statement. The readers copy what they keep, so the
  // record does not refer to it.
  auto voice = read(json_tree_from_value(value), source);
  if (!voice) return std::unexpected(finish(voice.error(), source));
  return std::move(*voice);
}

// A whole fetched document, with positions in messages.
template <typename Catalog, typename Voice>
std::expected<Catalog, std::string> catalog_from_text(std::string_view text, std::string_view struct_name,
                                                      Read<Voice> (*read)(const JsonNode&, const Source&)) {
  auto tree = parse_json_tree(text, kMaxCatalogNesting);
  if (!tree) return std::unexpected(tree.error());
  const Source source{text, true};
  const ElementReader<Voice> voice = [&](const JsonNode& v) { return read(v, source); };
  // A single bad voice fails the whole document; no partial catalog is returned.
  auto catalog = read_catalog<Catalog, Voice>(*tree, source, struct_name, voice);
  if (!catalog) return std::unexpected(finish(catalog.error(), source));
  return std::move(*catalog);
}

template <typename Catalog>
nlohmann::ordered_json catalog_json(const Catalog& catalog) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = catalog.version;
  out["updatedAt"] = catalog.updated_at;
  // Set before the loop so that a catalog without voices is still written with `voices` as an
  // empty array.
  out["voices"] = nlohmann::ordered_json::array();
  for (const auto& v : catalog.voices) out["voices"].push_back(to_json(v));
  return out;
}

}  // namespace

std::expected<VoiceCatalog, std::string> read_voice_catalog(std::string_view text) {
  return catalog_from_text<VoiceCatalog, CatalogVoice>(text, "VoiceCatalog", read_voice);
}

std::expected<PremiumCatalog, std::string> read_premium_catalog(std::string_view text) {
  return catalog_from_text<PremiumCatalog, PremiumCatalogVoice>(text, "PremiumCatalog", read_premium_voice);
}

// The overloads for the two JSON types share one template. The key order of `value` can change
// which of several errors comes first, but not what is accepted.
std::expected<CatalogVoice, std::string> read_catalog_voice(const nlohmann::json& value) {
  return voice_from_value<CatalogVoice>(value, read_voice);
}
std::expected<CatalogVoice, std::string> read_catalog_voice(const nlohmann::ordered_json& value) {
  return voice_from_value<CatalogVoice>(value, read_voice);
}
std::expected<PremiumCatalogVoice, std::string> read_premium_catalog_voice(const nlohmann::json& value) {
  return voice_from_value<PremiumCatalogVoice>(value, read_premium_voice);
}
std::expected<PremiumCatalogVoice, std::string> read_premium_catalog_voice(const nlohmann::ordered_json& value) {
  return voice_from_value<PremiumCatalogVoice>(value, read_premium_voice);
}

nlohmann::ordered_json to_json(const CatalogVoiceFile& file) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = file.kind;
  out["url"] = file.url;
  out["size"] = file.size;
  out["sha256"] = file.sha256;
  return out;
}

namespace {
nlohmann::ordered_json files_json(const std::vector<CatalogVoiceFile>& files) {
  // Starts as an array, since a default-made JSON value is null and a voice without files would be
  // written as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : files) out.push_back(to_json(f));
  return out;
}
}  // namespace

nlohmann::ordered_json to_json(const CatalogVoice& voice) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = voice.id;
  out["name"] = voice.name;
  out["description"] = voice.description;
  out["category"] = voice.category;
  out["tier"] = voice.tier;
  out["files"] = files_json(voice.files);
  if (voice.demo_url) out["demoUrl"] = *voice.demo_url;
  if (voice.cover_url) out["coverUrl"] = *voice.cover_url;
  return out;
}

nlohmann::ordered_json to_json(const VoiceCatalog& catalog) { return catalog_json(catalog); }

// Keys are added in the order of `kPremiumVoiceFields`, with the cover ahead of the demo, unlike
// the starter voice.
nlohmann::ordered_json to_json(const PremiumCatalogVoice& voice) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = voice.id;
  out["name"] = voice.name;
  out["description"] = voice.description;
  out["category"] = voice.category;
  out["files"] = files_json(voice.files);
  if (voice.cover_url) out["coverUrl"] = *voice.cover_url;
  if (voice.demo_url) out["demoUrl"] = *voice.demo_url;
  if (voice.defaults) out["defaults"] = nlohmann::ordered_json(*voice.defaults);
  return out;
}

nlohmann::ordered_json to_json(const PremiumCatalog& catalog) { return catalog_json(catalog); }

}  // namespace quorvane::catalog
