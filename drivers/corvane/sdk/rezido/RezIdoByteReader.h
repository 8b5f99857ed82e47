#pragma once
// The one bounded cursor the audio reader's frame checks read through: each read yields what was asked or
// nothing, and never moves past the end.
#include "drivers/corvane/MorvaskExport.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace morvask::rezido {

class MORVASK_EXPORT RezIdoByteReader {
 public:
  explicit RezIdoByteReader(std::span<const uint8_t> data) : data_(data) {}

  std::size_t remaining() const { return data_.size() - pos_; }
  bool has(std::size_t n) const { return n <= remaining(); }

  std::optional<uint8_t> u8() {
    if (!has(1)) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<uint16_t> u16le() {
    if (!has(2)) return std::nullopt;
    const auto v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::optional<uint16_t> u16be() {
    if (!has(2)) return std::nullopt;
    const auto v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::span<const uint8_t>> take(std::size_t n) {
    if (!has(n)) return std::nullopt;
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace morvask::rezido
