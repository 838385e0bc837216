#pragma once
// The page's built files, compiled into the program at build time (the table
// is generated from frontend/dist). Each entry is keyed by its URL path.
#include <span>
#include <string_view>

namespace quorvane::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> bytes;
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace quorvane::shell
