/*
 * Gives this platform's answers: an absent registry reader, and bundled files resolved against the
 * folder that executable_dir() reports.
 */
#include "platform/process/child_process.hpp"
#include "platform/vcable/registry.hpp"
#include "platform/vcable/resource_dir.hpp"

namespace quorvane::platform {

std::unique_ptr<RegistryReader> make_system_registry_reader() { return std::make_unique<AbsentRegistryReader>(); }

std::expected<std::filesystem::path, std::string> ExecutableResourceDirectory::resolve(
    std::string_view relative) const {
  auto folder = executable_dir();
  if (!folder) return std::unexpected(folder.error().text);
  // `relative` needs no leading slash: joining an absolute path would drop the folder.
  return *folder / std::filesystem::path(relative);
}

}  // namespace quorvane::platform
