// The links a Corvane late-answer table plays its rows on, and the name of a row's test on one of them.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace duv_tagged {

enum class Link { BluetoothLE, Jack };
// Which links a row runs on.
constexpr int kBle = 1, kJack = 2;

inline int bitOf(Link link) { return link == Link::Jack ? kJack : kBle; }

// Calls `f(link, index)` for each row of `rows` on each link in its `links`: the rows in order, Bluetooth LE first.
template <class Row, std::size_t N, class F>
void forEachRowOnItsLinks(const Row (&rows)[N], F f) {
  for (int i = 0; i < static_cast<int>(N); ++i) {
    for (const Link link : {Link::BluetoothLE, Link::Jack}) {
      if ((rows[i].links & bitOf(link)) != 0) f(link, i);
    }
  }
}

// The test name of a row on `link`: the link, then the row's description in letters and digits, every other run of
// characters one underscore.
inline std::string rowTestName(Link link, const std::string& description) {
  const std::string name = std::string(link == Link::Jack ? "Jack_" : "Ble_") + description;
  std::string out;
  for (const char c : name) {
    const char k = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (k != '_' || out.empty() || out.back() != '_') out += k;
  }
  return out;
}

}  // namespace duv_tagged
