#pragma once
// The line symbols of one burst (+1 / -1), as the wave decoder collects them.
#include "drivers/corvane/MorvaskExport.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvask::rezido {

class MORVASK_EXPORT AByteList1 {
 public:
  AByteList1() { list.reserve(150); }
  void add(int8_t b) { list.push_back(b); }
  // The caller checks the index against size().
  int8_t get(std::size_t index) const { return list[index]; }
  std::size_t size() const { return list.size(); }

  std::vector<int8_t> list;
};

}  // namespace morvask::rezido
