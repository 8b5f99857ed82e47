#pragma once
// Recovery routine run when the audio unit cannot be set up: plays a tiny sound clip from a temporary file, which
// brings a wedged media service back, and marks the audio session for a fresh set-up.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <string>
#include <vector>

namespace drennik {

class DRENNIK_EXPORT CH3_AE_Recoverwav {
 public:
  static void TryRecover();
  // Writes "recoversound.mp3" into the temporary directory; returns its path (empty on failure).
  static std::string CreateRecoverWavInTemp();
  static void DeleteRecoverWavInTemp();
  // The clip's bytes: an MPEG-1 Layer III frame header and the start of its "Info" header.
  static std::vector<uint8_t> clipBytes();
};

}  // namespace drennik
