#pragma once
// A trace of symbol runs (level and accumulated length), kept by the wave decoder only while it logs.
#include "drivers/corvane/MorvaskExport.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvask::rezido {

class MORVASK_EXPORT SDEntryList1 {
 public:
  struct Entry {
    int32_t level = 0;
    double acc = 0.0;
  };

  SDEntryList1() { list.reserve(150); }
  void add(int32_t level) { list.push_back({level, 0.0}); }
  // The caller checks the index against size().
  const Entry& get(std::size_t index) const { return list[index]; }
  std::size_t size() const { return list.size(); }
  void updateAcc(double acc) {
    if (!list.empty()) list.back().acc = acc;
  }

  std::vector<Entry> list;
};

}  // namespace morvask::rezido
