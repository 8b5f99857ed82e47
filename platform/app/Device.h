#pragma once
// What the code may ask about the device it runs on: the model ("iPhone"), the machine identifier the kernel
// reports ("iPhone10,4", "iPad6,3"), the system name and version, and the mono-audio accessibility setting. These
// Linux machines are not phones, so the values are configuration: they start as an iPhone on system 12.4 and the
// host or a test sets them.
#include "platform/PlatformExport.h"
#include <string>

#include "platform/core/Mutex.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform::app {

class PLATFORM_EXPORT Device {
 public:
  static Device& current();

  std::string model() const;
  std::string machine() const;
  std::string systemName() const;
  std::string systemVersion() const;
  bool isMonoAudioEnabled() const;

  void setModel(std::string model);
  void setMachine(std::string machine);
  void setSystemVersion(std::string version);
  void setMonoAudioEnabled(bool enabled);

  // Compares the system version with `version` numerically, part by part ("10.0" < "10.3.1" < "12"); missing
  // parts count as 0 and a part that is not a number counts as 0.
  bool isSystemVersionAtLeast(const std::string& version) const;
  static int compareVersions(const std::string& a, const std::string& b);

  void resetForTesting();

 private:
  Device() = default;
  mutable Mutex mutex_;
  std::string model_ GUARDED_BY(mutex_) = "iPhone";
  std::string machine_ GUARDED_BY(mutex_) = "iPhone10,4";
  std::string systemVersion_ GUARDED_BY(mutex_) = "12.4";
  bool monoAudio_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform::app
