#pragma once
// Days kept as table rows, each replayed as it stands. `kKeptDays` keep every rule and run in the suite; `kOpenDays`
// are faults still open, each with the rule it breaks: scripts/reader_days replays them, the suite does not, and a
// row moves across to kKeptDays once its fault is mended.
#include <vector>

#include "tests/examples/days/ReaderDay.h"
#include "tests/examples/days/ReaderDayModel.h"

namespace reader_day {

struct OpenDay {
  Rule rule;  // the rule it breaks today
  Day day;
};

inline const std::vector<Day>& keptDays() {
  static const std::vector<Day> kKeptDays = {
      // Rows pasted from scripts/reader_days go here.
  };
  return kKeptDays;
}

inline const std::vector<OpenDay>& openDays() {
  static const std::vector<OpenDay> kOpenDays = {
  };
  return kOpenDays;
}

}  // namespace reader_day
