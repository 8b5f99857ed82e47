#pragma once
// One EMV certification-authority public key as the reader stores it (EMV Book 2, 6.2 and Annex A). Every field
// is hexadecimal text and starts empty; the key commands check the lengths when the record is sent.
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT CAPK final : public platform::Object {
 public:
  std::string location;  // slot in the reader, 1 byte
  std::string index;     // CA public key index (9F22), 1 byte
  std::string size;      // key size, 2 bytes
  std::string rid;       // registered application provider identifier, 5 bytes
  std::string modulus;
  std::string exponent;  // 1 or 3 bytes
  std::string checksum;  // SHA-1 over rid, index, modulus and exponent, 20 bytes

  std::string className() const override;
};

}  // namespace drennik
