#pragma once
// Per-reader-family channel settings, keyed by the HALVEK project code (0 to 13): audio wave format, audio data
// rates, jack volume, command history and the enabled channels.
#include "drivers/halvek/DrennikExport.h"
#include <optional>

namespace drennik {

struct DRENNIK_EXPORT CH3_ProjectSettings {
  int audioCallbackCode = 0;   // wave generator play handler: 1, 3, 4, 5 or 6 (C01, C03, C04, C05, C06)
  double outputFrequency = 0;  // Hz, data rate of signals sent through the jack
  double inputFrequency = 0;   // Hz, data rate of signals received through the jack
  double audioVolume = 1.0;    // 0..1, system output volume while the jack is in use
  bool ishideSystemVolumePopupAndSaveCurrentVolume = true;
  bool isEnableCommandHistory = false;
  bool isEnableAudio = false;
  bool isEnableBTv2 = false;
  bool isEnableBTv4 = false;
};

// The row of a project code; std::nullopt for codes outside 0..13.
DRENNIK_EXPORT std::optional<CH3_ProjectSettings> CH3_projectSettingsFor(int projectCode);

// Frame format a project code uses on the wire.
enum class CH3_FrameFormat { None, C04, C05, C11 };
// Format of frames received under a project code: C05 for 4 and 7, C11 for 13, None otherwise.
DRENNIK_EXPORT CH3_FrameFormat CH3_receivedFrameFormatFor(int projectCode);

}  // namespace drennik
