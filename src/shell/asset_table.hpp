#pragma once
// Serves the embedded page under the application origin. Lookup rules: the
// empty path and "/" serve "/index.html"; a path not in the table is tried
// with "/index.html" appended; anything else gets "/index.html" (the page is a
// single-page application). Only entries of the table are ever served: a path
// is a key, never a file name.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace quorvane::shell {

struct ServedAsset {
  std::string_view path;  // the table key that answered
  std::span<const unsigned char> bytes;
  std::string_view mime;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets);

  // `path` is the URL path of a request (query and fragment removed). Empty
  // only when the table has no "/index.html".
  std::optional<ServedAsset> serve(std::string_view path) const;
  std::optional<std::span<const unsigned char>> find(std::string_view key) const;
  bool empty() const { return assets_.empty(); }

 private:
  std::vector<EmbeddedAsset> assets_;  // sorted by path
};

// The MIME type of a file by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace quorvane::shell
