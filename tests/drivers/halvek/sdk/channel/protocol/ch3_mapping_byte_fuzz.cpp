// Arbitrary payloads through the mapping-byte decoder, against a field list mixing fixed and variable lengths.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_MappingByteFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drennik::CH3_MappingField;
  // Built once and shared by all runs, so the time goes into decoding.
  static const std::vector<CH3_MappingField> fields = [] {
    std::vector<CH3_MappingField> f;
    // Variable length at multiples of five, otherwise 0 to 6 bytes, so zero-length fields occur
    // too (i = 7). 44 fields cover five and a half mapping bytes, which leaves bits with no field
    // behind them.
    for (int i = 0; i < 44; ++i) f.push_back({"f" + std::to_string(i), i % 5 == 0 ? drennik::kCH3_MappingVariableLength : i % 7});
    return f;
  }();
  const std::span<const uint8_t> input(data, size);
  (void)drennik::CH3_MappingByteFormat::decodeMappingByteCommandFormat(input, fields);
  (void)drennik::CH3_MappingByteFormat::decodeMappingByteCommandFormat(input, std::vector<CH3_MappingField>{});
  // Mixes a variable length, a length above 255, an entry that is no dictionary and an ordinary
  // one.
  static const platform::Array asDictionaries{platform::Dictionary{{"a", -1}}, platform::Dictionary{{"b", 300}},
                                              platform::Value("x"), platform::Dictionary{{"c", 3}}};
  (void)drennik::CH3_MappingByteFormat::decodeMappingByteCommandFormat_dataKeyAndLengthArray(input, asDictionaries);
  return 0;
}
