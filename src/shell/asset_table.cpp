/*
 * Answers page requests from a sorted copy of the embedded file entries. A request path is looked
 * up as a key, then as a folder with an index page, and at last falls back to the main index page;
 * the MIME type comes from the key that answered, not from the request.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane::shell {

namespace {

constexpr std::string_view kIndex = "/index.html";

}  // namespace

// The entries are copied but their bytes are not, so the embedded data must outlive the table.
// Both lookups are binary searches and depend on this sort.
AssetTable::AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets.begin(), assets.end()) {
  std::ranges::sort(assets_, {}, &EmbeddedAsset::path);
}

std::optional<std::span<const unsigned char>> AssetTable::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(assets_, key, {}, &EmbeddedAsset::path);
  // lower_bound yields the first key not less than the wanted one, so it may be a different key
  // and must be compared.
  if (it == assets_.end() || it->path != key) return std::nullopt;
  return it->bytes;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path) const {
  auto answer = [this](std::string_view key) -> std::optional<ServedAsset> {
    auto it = std::ranges::lower_bound(assets_, key, {}, &EmbeddedAsset::path);
    if (it == assets_.end() || it->path != key) return std::nullopt;
    // The path is the entry's own view, so the result does not depend on the request's string.
    return ServedAsset{it->path, it->bytes, mime_type_for(it->path)};
  };
  if (path.empty() || path == "/") return answer(kIndex);
  if (auto hit = answer(path)) return hit;
  // "/docs" and "/docs/" both become "/docs/index.html".
  std::string with_index(path);
  if (!with_index.ends_with('/')) with_index += '/';
  with_index += "index.html";
  if (auto hit = answer(with_index)) return hit;
  return answer(kIndex);
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // In "/v1.2/readme" the last dot (3) lies before the last slash (5), so it belongs to a folder
  // and there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto ext = path.substr(dot);
  for (const auto& [suffix, mime] : kTypes) {
    // Setting bit 0x20 turns A-Z into a-z and leaves the dot and digits as they are, so ".PNG"
    // matches ".png". The suffixes in the table must be lower case.
    if (ext.size() == suffix.size() && std::ranges::equal(ext, suffix, [](char a, char b) { return (a | 0x20) == b; }))
      return mime;
  }
  return "application/octet-stream";
}

}  // namespace quorvane::shell
