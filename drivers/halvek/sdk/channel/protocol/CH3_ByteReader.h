#pragma once
// The one bounds-checked cursor every decoder of the channel layer reads through: each read either yields the
// bytes asked for or nothing, and never moves past the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace drennik {

class CH3_ByteReader {
 public:
  explicit CH3_ByteReader(std::span<const uint8_t> data, size_t position = 0)
      : data_(data), pos_(position <= data.size() ? position : data.size()) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ >= data_.size(); }
  bool has(size_t n) const { return n <= remaining(); }

  std::optional<uint8_t> peek(size_t offset = 0) const {
    if (offset >= remaining()) return std::nullopt;
    return data_[pos_ + offset];
  }
  std::optional<uint8_t> u8() {
    if (!has(1)) return std::nullopt;
    return data_[pos_++];
  }
  // Two bytes, high byte first.
  std::optional<uint16_t> u16be() {
    if (!has(2)) return std::nullopt;
    const uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::span<const uint8_t>> take(size_t n) {
    if (!has(n)) return std::nullopt;
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool skip(size_t n) {
    if (!has(n)) return false;
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_;
};

}  // namespace drennik
