#pragma once
// Reads of the system registry, as the virtual-cable probe needs them: one
// text value under the local-machine hive. Windows reads the registry; Linux
// has none, so every value reads as absent. Control code only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::platform {

class RegistryReader {
 public:
  virtual ~RegistryReader() = default;
  // The text value `value_name` of `key` under the local-machine hive, opened
  // for reading. nullopt when the key does not open, the value is missing or
  // it is not text.
  virtual std::optional<std::string> read_local_machine_text(std::string_view key, std::string_view value_name) = 0;
};

// Linux: there is no registry; every value is absent.
class AbsentRegistryReader final : public RegistryReader {
 public:
  std::optional<std::string> read_local_machine_text(std::string_view, std::string_view) override {
    return std::nullopt;
  }
};

// The registry of this platform.
std::unique_ptr<RegistryReader> make_system_registry_reader();

// Tests: scripted values by (key, value name); records every read.
class FakeRegistryReader final : public RegistryReader {
 public:
  void set(std::string key, std::string value_name, std::string text) {
    values_[{std::move(key), std::move(value_name)}] = std::move(text);
  }
  std::optional<std::string> read_local_machine_text(std::string_view key, std::string_view value_name) override {
    reads_.emplace_back(std::string(key), std::string(value_name));
    auto found = values_.find({std::string(key), std::string(value_name)});
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  const std::vector<std::pair<std::string, std::string>>& reads() const { return reads_; }

 private:
  std::map<std::pair<std::string, std::string>, std::string> values_;
  std::vector<std::pair<std::string, std::string>> reads_;
};

}  // namespace quorvane::platform
