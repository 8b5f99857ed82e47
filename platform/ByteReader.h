#pragma once
// The one bounds-checked cursor every decoder reads through: each read either yields the bytes asked for or
// nothing, and never moves past the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

class ByteReader {
 public:
  // A start beyond the data is taken as the end.
  explicit ByteReader(std::span<const uint8_t> data, size_t position = 0)
      : data_(data), pos_(position <= data.size() ? position : data.size()) {}

  [[nodiscard]] size_t position() const { return pos_; }
  [[nodiscard]] size_t remaining() const { return data_.size() - pos_; }
  [[nodiscard]] bool atEnd() const { return pos_ >= data_.size(); }
  [[nodiscard]] bool has(size_t n) const { return n <= remaining(); }
  [[nodiscard]] std::span<const uint8_t> data() const { return data_; }

  // The byte `offset` bytes ahead, without moving.
  [[nodiscard]] std::optional<uint8_t> peek(size_t offset = 0) const {
    if (offset >= remaining()) return std::nullopt;
    return data_[pos_ + offset];
  }
  [[nodiscard]] std::optional<uint8_t> u8() {
    if (!has(1)) return std::nullopt;
    return data_[pos_++];
  }
  // Two bytes, high byte first.
  [[nodiscard]] std::optional<uint16_t> u16be() {
    if (!has(2)) return std::nullopt;
    const uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  [[nodiscard]] std::optional<std::span<const uint8_t>> take(size_t n) {
    if (!has(n)) return std::nullopt;
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // Up to `n` bytes: what there is when fewer remain.
  std::span<const uint8_t> takeUpTo(size_t n) {
    const size_t k = n < remaining() ? n : remaining();
    auto s = data_.subspan(pos_, k);
    pos_ += k;
    return s;
  }
  // False (and no move) when fewer than `n` bytes remain.
  [[nodiscard]] bool skip(size_t n) {
    if (!has(n)) return false;
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_;
};

}  // namespace platform
