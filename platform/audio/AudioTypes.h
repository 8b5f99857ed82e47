#pragma once
// Vocabulary of the audio interfaces: status codes, stream formats, route descriptions and the audio session's
// notification names and keys, with the platform's own names and values.
#include "platform/PlatformExport.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace platform::audio {

// Status of an audio call: 0 is success, anything else an error code (negative audio-unit codes or four-character
// codes, as the platform reports them).
using Status = int32_t;
inline constexpr Status kNoErr = 0;
inline constexpr Status kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr Status kAudioUnitErr_Uninitialized = -10867;
inline constexpr Status kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr Status kAudioUnitErr_NoConnection = -10876;
inline constexpr Status kAudioUnitErr_InvalidParameter = -10878;
inline constexpr Status kAudioQueueErr_InvalidBuffer = -66687;
inline constexpr Status kAudioQueueErr_InvalidParameter = -66678;
inline constexpr Status kAudioSessionNoHardwareError = 0x6E6F6877;  // 'nohw'
inline constexpr Status kAudioSessionBadPropertyError = 0x21707270;  // '!prp'

// Linear PCM, one frame a packet, interleaved.
struct PLATFORM_EXPORT StreamFormat {
  double sampleRate = 44100.0;
  uint32_t channels = 1;
  uint32_t bitsPerChannel = 16;
  bool isSigned = true;  // false: unsigned samples centred on 128 (8-bit only)
  bool bigEndian = false;

  uint32_t bytesPerFrame() const { return channels * (bitsPerChannel / 8); }
  bool operator==(const StreamFormat&) const = default;
};

// What the phone plays to the jack: 44.1 kHz, two channels, 16-bit signed big-endian.
PLATFORM_EXPORT StreamFormat playedFormat();
// What the phone records from the jack: 44.1 kHz, one channel, 16-bit signed, native byte order.
PLATFORM_EXPORT StreamFormat recordedFormat();
// The recorder format of the input queue: 48 kHz, one channel, unsigned 8-bit (128 = silence).
PLATFORM_EXPORT StreamFormat queueRecorderFormat();

// Categories and modes (the platform's strings).
inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* AVAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline constexpr const char* AVAudioSessionModeMeasurement = "AVAudioSessionModeMeasurement";

// Port types.
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";
inline constexpr const char* AVAudioSessionPortHeadsetMic = "MicrophoneWired";

// Notifications (posted to NotificationCenter::defaultCenter() with the audio session as object) and their keys.
inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
// The previous route, in RouteDescription::toValue() form.
inline constexpr const char* AVAudioSessionRouteChangePreviousRouteKey = "AVAudioSessionRouteChangePreviousRouteKey";
inline constexpr const char* AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";

enum class RouteChangeReason : uint32_t {
  Unknown = 0,
  NewDeviceAvailable = 1,
  OldDeviceUnavailable = 2,
  CategoryChange = 3,
  Override = 4,
  WakeFromSleep = 6,
  NoSuitableRouteForCategory = 7,
  RouteConfigurationChange = 8,
};

enum class InterruptionType : uint32_t { Ended = 0, Began = 1 };

enum class RecordPermission { Undetermined, Denied, Granted };

struct PLATFORM_EXPORT PortDescription {
  std::string portType;
  std::string portName;
  std::string uid;

  Value toValue() const;
  [[nodiscard]] static std::optional<PortDescription> fromValue(const Value& v);
  bool operator==(const PortDescription&) const = default;
};

struct PLATFORM_EXPORT RouteDescription {
  // The route's name in the platform's older route vocabulary: "HeadsetInOut", "Headphone",
  // "HeadphonesAndMicrophone", "ReceiverAndMicrophone", "Speaker", ...
  std::string name;
  std::vector<PortDescription> inputs;
  std::vector<PortDescription> outputs;

  bool hasOutput(std::string_view portType) const;
  bool hasInput(std::string_view portType) const;
  // {"name": ..., "inputs": [port...], "outputs": [port...]}, each port {"portType", "portName", "UID"}.
  Value toValue() const;
  // nullopt unless v is a dictionary of that shape.
  [[nodiscard]] static std::optional<RouteDescription> fromValue(const Value& v);
  bool operator==(const RouteDescription&) const = default;
};

}  // namespace platform::audio
