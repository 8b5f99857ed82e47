/*
 * Looks up the channel settings and the received frame format for a project code. The settings
 * come from a constant table indexed by the code and are copied into a fresh struct, so a caller
 * may change its copy freely. The frame format is chosen by a separate switch, so a new code has
 * to be considered in both places.
 */
#include "drivers/halvek/sdk/channel/protocol/CH3_ProjectSettings.h"

#include <array>

namespace drennik {
namespace {

// The two reduced volumes are single-precision constants in the readers' firmware tables; widening them keeps the
// exact value the jack is driven at.
constexpr double kVol08 = static_cast<double>(0.8f);
constexpr double kVol08505 = static_cast<double>(0.8505f);

// The rows below fill these members by position. Swapping two neighbours of the same type, such as
// the two frequencies, would still compile and silently exchange their values.
struct Row {
  int audioCallbackCode;
  double outputFrequency;
  double inputFrequency;
  double audioVolume;
  bool hideVolume;
  bool history;
  bool audio;
  bool btv2;
  bool btv4;
};

// Shared by codes 0, 6 and 9, so a change here reaches all three.
constexpr Row kRow0{4, 4000, 2000, kVol08505, true, false, true, false, false};
// Shared by codes 11 and 12.
constexpr Row kRow11{4, 4009, 2000, kVol08505, true, false, false, false, true};

// The position in the array is the project code, so rows can't be reordered or removed from the
// middle. The declared size also sets the range that the lookup accepts.
constexpr std::array<Row, 14> kRows = {{
    kRow0,                                                    // 0
    {3, 11025, 7350, 1.0, true, false, true, false, false},   // 1
    {3, 3000, 4000, 1.0, true, false, true, false, false},    // 2
    {1, 3100, 2000, kVol08, true, false, true, false, false}, // 3
    {3, 3000, 4000, kVol08505, true, true, true, false, false},   // 4
    {6, 3150, 2000, kVol08505, true, true, true, true, false},    // 5
    kRow0,                                                    // 6
    {3, 11025, 7350, kVol08505, true, true, true, true, true},    // 7
    {4, 4009, 2000, kVol08505, true, false, true, false, false},   // 8
    kRow0,                                                    // 9
    {5, 3000, 4000, 1.0, false, true, false, false, true},    // 10
    kRow11,                                                   // 11
    kRow11,                                                   // 12
    {4, 11025, 7350, kVol08505, true, false, true, true, true},   // 13
}};

}  // namespace

std::optional<CH3_ProjectSettings> CH3_projectSettingsFor(int projectCode) {
  // The negative test must come before the cast to size_t below, which would turn -1 into a huge
  // index.
  if (projectCode < 0 || projectCode >= static_cast<int>(kRows.size())) return std::nullopt;
  const Row& r = kRows[static_cast<size_t>(projectCode)];
  CH3_ProjectSettings s;
  s.audioCallbackCode = r.audioCallbackCode;
  s.outputFrequency = r.outputFrequency;
  s.inputFrequency = r.inputFrequency;
  s.audioVolume = r.audioVolume;
  s.ishideSystemVolumePopupAndSaveCurrentVolume = r.hideVolume;
  s.isEnableCommandHistory = r.history;
  s.isEnableAudio = r.audio;
  s.isEnableBTv2 = r.btv2;
  s.isEnableBTv4 = r.btv4;
  return s;
}

// Unlike the settings lookup, this doesn't report a code outside the table: it gets None, just as
// a known code without a special format does.
CH3_FrameFormat CH3_receivedFrameFormatFor(int projectCode) {
  switch (projectCode) {
    case 4:
    case 7: return CH3_FrameFormat::C05;
    case 13: return CH3_FrameFormat::C11;
    default: return CH3_FrameFormat::None;
  }
}

}  // namespace drennik
