// Card-presence waits (a power-on probe every 2 seconds until a card answers, or stops answering, or the time-out
// passes), the slot watch of the VU3300 family, the tags of the last EMV result, and three text conversions.
#include <cstdio>
#include <utility>

#include "drivers/corvane/sdk/device/DUV_CardState.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"

namespace morvask {

using namespace duv;
using namespace std::chrono_literals;

namespace {

constexpr auto kProbeInterval = 2s;
constexpr auto kWaitSlice = 100ms;
constexpr auto kLoopInterval = 1s;
constexpr uint8_t kFirstPrintable = 0x20, kLastPrintable = 0x7E;

void invalidate(std::shared_ptr<platform::Timer> timer) {
  if (timer) timer->invalidate();
}

// One wait: probes on the caller's run loop until `waiting` clears or the time-out passes.
bool waitForCard(DUV_Device& device, std::atomic<bool>& waiting, void (DUV_Device::*probe)()) {
  auto& st = cardState();
  // Both flags are set before the timers exist. A timeoutReached4 left from an earlier wait would
  // end this one at once.
  st.timeoutReached4 = false;
  waiting = true;
  platform::RunLoop& loop = platform::RunLoop::current();
  auto timeout = platform::Timer::scheduled(
      std::chrono::seconds(st.cardInsertTimeout.load()), false,
      [&device](platform::Timer&) { device.timeoutError4(); }, loop);
  auto ping = platform::Timer::scheduled(
      kProbeInterval, true, [&device, probe](platform::Timer&) { (device.*probe)(); }, loop);
  {
    platform::MutexLock lock(st.mutex);
    // Shared through the card state so that the probe and time-out callbacks can stop the timer
    // with stopPing.
    st.pingCard = ping;
  }
  while (waiting && !st.timeoutReached4) (void)loop.runOnce(platform::now() + kWaitSlice);
  // The probe timer never outlives its wait.
  ping->invalidate();
  waiting = false;
  // The time-out wins if it fires in the same slice as the card's answer.
  if (st.timeoutReached4) return false;
  // A time-out timer left running would later set timeoutReached4 and cut short another wait.
  timeout->invalidate();
  return true;
}

// One probe at a time: a probe fired while the previous one's exchange still spins this run loop is skipped.
// Busy codes say nothing about the card.
std::optional<uint32_t> probeCard(DUV_Device& device) {
  auto& st = cardState();
  // The flag is shared by the insert and removal probes. An empty result means no verdict, and
  // both callers then simply keep waiting.
  if (st.probeInFlight.exchange(true)) return std::nullopt;
  const uint32_t result = device.powerOnICC(nullptr);
  st.probeInFlight = false;
  if (isBusyCode(result)) return std::nullopt;
  return result;
}

// The pointer is copied under the lock and the timer stopped outside it, so invalidate never runs
// with the card state locked.
void stopPing() {
  auto& st = cardState();
  std::shared_ptr<platform::Timer> ping;
  {
    platform::MutexLock lock(st.mutex);
    ping = st.pingCard;
  }
  invalidate(ping);
}

bool watchesSlot(int32_t type) { return type == 8 || type == 14 || type == 15; }

}  // namespace

// Given in seconds and read when a wait starts, so a change does not affect a wait already under
// way.
void DUV_Device::cardInsertTimeout(int32_t seconds) { cardState().cardInsertTimeout = seconds; }

bool DUV_Device::waitForCardInsert() {
  return waitForCard(*this, cardState().waitingForCardInsert, &DUV_Device::checkForCardInsert);
}

bool DUV_Device::waitForCardRemoval() {
  return waitForCard(*this, cardState().waitingForCardRemoval, &DUV_Device::checkForCardRemoval);
}

// Only a successful power-on ends the wait. Clearing the flag lets the loop in waitForCard return
// true.
void DUV_Device::checkForCardInsert() {
  const auto result = probeCard(*this);
  if (result && *result == kRcSuccess) {
    cardState().waitingForCardInsert = false;
    stopPing();
  }
}

// The mirror of checkForCardInsert: any code that is neither success nor busy counts as the card
// being gone.
void DUV_Device::checkForCardRemoval() {
  const auto result = probeCard(*this);
  if (result && *result != kRcSuccess) {
    cardState().waitingForCardRemoval = false;
    stopPing();
  }
}

void DUV_Device::timeoutError4() {
  cardState().timeoutReached4 = true;
  stopPing();
}

void DUV_Device::loopCardCheck() {
  if (!watchesSlot(getCurrentDevice())) return;
  auto& st = cardState();
  st.isLooping = true;
  ICCReaderStatus* status = nullptr;
  // Takes the starting position that executeCardLoop compares with. If this read fails, the
  // position known from before stays in use.
  if (getICCReaderStatus(&status) == kRcSuccess && status) st.isSeated = status->cardSeated;
  auto timer = platform::Timer::scheduled(kLoopInterval, true, [this](platform::Timer&) { executeCardLoop(); });
  std::shared_ptr<platform::Timer> previous;
  {
    platform::MutexLock lock(st.mutex);
    // Calling this again swaps in the new timer and stops the former one, so two watches do not
    // run side by side.
    previous = std::exchange(st.cardLoop, timer);
  }
  invalidate(previous);
}

// Reports one change and then stops: if the slot was empty and a card is seated, the event
// function gets 1 and the timer ends. Another loopCardCheck call is needed to watch for the next
// change.
void DUV_Device::executeCardLoop() {
  auto& st = cardState();
  ICCReaderStatus* status = nullptr;
  // A read that failed tells nothing about the slot.
  if (getICCReaderStatus(&status) != kRcSuccess || !status) return;
  const bool seated = status->cardSeated;
  if (seated == st.isSeated) return;
  // The exchange lets only one caller take down the timer, even if two ticks see the same change.
  if (st.isLooping.exchange(false)) {
    std::shared_ptr<platform::Timer> loop;
    {
      platform::MutexLock lock(st.mutex);
      loop = std::move(st.cardLoop);
    }
    invalidate(loop);
  }
  RezIdo_EventFunctionICC(seated ? 1 : 0);
}

void DUV_Device::setLastEMV(std::optional<platform::Dictionary> tags) {
  auto& st = cardState();
  platform::MutexLock lock(st.mutex);
  st.lastEMV = std::move(tags);
}

// Returns a copy made under the lock, so the caller can search it while setLastEMV replaces the
// original.
std::optional<platform::Dictionary> DUV_Device::lastEMV() const {
  auto& st = cardState();
  platform::MutexLock lock(st.mutex);
  return st.lastEMV;
}

uint32_t DUV_Device::getAllTags(std::optional<platform::Dictionary>* tags) {
  if (!anyConnected()) return kRcDisconnected;
  if (!tags) return kRcInvalidParameter;
  *tags = lastEMV();
  return kRcSuccess;
}

// Success does not mean the tag was found. With no stored result the output keeps its old value;
// with a stored result but no such tag, or one that holds no bytes, the output is emptied.
uint32_t DUV_Device::getTagBT(const std::string& tag, std::optional<Bytes>* tagData) {
  if (!anyConnected()) return kRcDisconnected;
  const auto tags = lastEMV();
  if (!tags || !tagData) return kRcSuccess;
  const auto it = tags->find(tag);
  if (it != tags->end() && it->second.bytesValue()) *tagData = *it->second.bytesValue();
  else *tagData = std::nullopt;
  return kRcSuccess;
}

uint32_t DUV_Device::getTag(const std::string& tag, std::optional<Bytes>* tagData) { return getTagBT(tag, tagData); }

std::string DUV_Device::dataToString(std::span<const uint8_t> data, bool forceBinary) {
  std::string out;
  for (uint8_t b : data) {
    // Bytes 41 0A become A\0a, or \41\0a when forceBinary is set.
    if (forceBinary || b < kFirstPrintable || b > kLastPrintable) {
      // Room for the backslash, two hex digits and the closing null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "\\%02x", b);
      out += escaped;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string DUV_Device::charToHexString(std::span<const uint8_t> bytes) {
  return platform::toHex(bytes, platform::HexCase::upper);
}

// A null pointer gives an empty text, since building a std::string from null is undefined.
std::string DUV_Device::charToString(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace morvask
