#pragma once
// The one bounds-checked cursor the Corvane SDK's decoders read through: each read either yields the bytes asked
// for or nothing, and never moves past the end.
#include "drivers/corvane/MorvaskExport.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace morvask {

class MORVASK_EXPORT DUVByteReader {
 public:
  explicit DUVByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ >= data_.size(); }

  std::optional<uint8_t> u8() {
    if (atEnd()) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<std::span<const uint8_t>> take(size_t n) {
    if (n > remaining()) return std::nullopt;
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace morvask
