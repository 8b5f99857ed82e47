/*
 * Keeps the device's identity as settable values behind one mutex and compares dotted system
 * versions. The string getters return copies made under the lock, so a later setter doesn't change
 * what a caller holds. isSystemVersionAtLeast() works on such a copy, which lets compareVersions()
 * split and compare without the lock.
 */
#include "platform/app/Device.h"

#include <mutex>
#include <vector>

namespace platform::app {

namespace {
// Yields at least one number, since the loop body also runs for an empty string. "10.3.1" gives
// {10, 3, 1}; "10." gives {10, 0}, because the <= admits the empty piece after the last dot.
std::vector<long> parts(const std::string& v) {
  std::vector<long> out;
  std::size_t at = 0;
  while (at <= v.size()) {
    std::size_t dot = v.find('.', at);
    std::string piece = v.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    long n = 0;
    // At most nine digits, so std::stol can't go out of range even where long has 32 bits.
    bool digits = !piece.empty() && piece.size() < 10;
    for (char c : piece) digits = digits && c >= '0' && c <= '9';
    if (digits) n = std::stol(piece);
    out.push_back(n);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return out;
}
}  // namespace

Device& Device::current() {
  static auto* device = new Device;  // never destroyed: a driver's threads may still use it during exit
  return *device;
}

std::string Device::model() const {
  MutexLock lock(mutex_);
  return model_;
}

std::string Device::machine() const {
  MutexLock lock(mutex_);
  return machine_;
}

std::string Device::systemName() const { return "iOS"; }

std::string Device::systemVersion() const {
  MutexLock lock(mutex_);
  return systemVersion_;
}

bool Device::isMonoAudioEnabled() const {
  MutexLock lock(mutex_);
  return monoAudio_;
}

void Device::setModel(std::string model) {
  MutexLock lock(mutex_);
  model_ = std::move(model);
}

void Device::setMachine(std::string machine) {
  MutexLock lock(mutex_);
  machine_ = std::move(machine);
}

void Device::setSystemVersion(std::string version) {
  MutexLock lock(mutex_);
  systemVersion_ = std::move(version);
}

void Device::setMonoAudioEnabled(bool enabled) {
  MutexLock lock(mutex_);
  monoAudio_ = enabled;
}

// The first part that differs decides: "10.3.1" against "12" compares 10 with 12 and gives -1.
// "12" against "12.0" reads the missing part as 0 and gives 0.
int Device::compareVersions(const std::string& a, const std::string& b) {
  auto pa = parts(a);
  auto pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0;
    long y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Device::isSystemVersionAtLeast(const std::string& version) const {
  return compareVersions(systemVersion(), version) >= 0;
}

void Device::resetForTesting() {
  MutexLock lock(mutex_);
  model_ = "iPhone";
  machine_ = "iPhone10,4";
  systemVersion_ = "12.4";
  monoAudio_ = false;
}

}  // namespace platform::app
