#pragma once
// An input iterator over JSON text for nlohmann's readers that notes how many
// bytes the reader has taken so far, so that SAX callbacks and error texts
// know where in the text they are. The reader takes a byte by dereferencing
// once and then stepping on, so the count is updated on dereference.
#include <cstddef>
#include <iterator>

namespace quorvane {

class JsonReadPosition {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  JsonReadPosition() = default;
  // `read` receives the number of bytes from `begin` up to and including the
  // latest one read; it may be null for the end iterator.
  JsonReadPosition(const char* at, const char* begin, size_t* read) : at_(at), begin_(begin), read_(read) {}

  reference operator*() const {
    if (read_ != nullptr) *read_ = static_cast<size_t>(at_ - begin_) + 1;
    return *at_;
  }
  JsonReadPosition& operator++() {
    ++at_;
    return *this;
  }
  JsonReadPosition operator++(int) {
    JsonReadPosition before = *this;
    ++at_;
    return before;
  }
  bool operator==(const JsonReadPosition& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char* begin_ = nullptr;
  size_t* read_ = nullptr;
};

}  // namespace quorvane
