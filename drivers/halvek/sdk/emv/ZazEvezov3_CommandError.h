#pragma once
// An input error of a command or builder: the controller's error type (51 invalid input, 53 value out of range,
// 54 invalid data format, 61 command not available) and the message reported with it.
#include <string>

namespace drennik {

struct ZazEvezov3_CommandError {
  int code = 0;
  std::string message;
  friend bool operator==(const ZazEvezov3_CommandError&, const ZazEvezov3_CommandError&) = default;
};

}  // namespace drennik
