/*
 * Runs one Bluetooth LE link from discovery to data: startDiscoverServices() leads to
 * didDiscoverServices(), that to didDiscoverCharacteristics(), and the characteristics stored
 * there are what later sends write to. Outgoing data enters through a queue drained by one caller
 * at a time, and sendNow() picks the write style from the project code and the dictionary's
 * options. Requests to the platform pass through accepted(), which turns a refusal into a log line
 * and an error report. State is copied out under lock_, and the lock let go, before a request or a
 * report is made; reports hold delegateLock_ instead.
 */
#include "drivers/halvek/sdk/channel/links/CH3_BT4_PeripheralService.h"

#include <algorithm>
#include <mutex>

#include "drivers/halvek/sdk/channel/audio/CH3_AE_AudioPlayerAndRecorder.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Console.h"
#include "platform/core/RunLoop.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
namespace ble = platform::ble;

namespace {

// Shared by all links in the process. True means write without response, the opposite of what the
// name suggests; sendProjectCode11() is where it takes effect.
std::atomic<bool> gWriteResponseMode{false};
// In units of 1.25 ms, as the sender multiplies it by 0.00125: 45 gives a pause of 0.05625 s after
// every fourth unacknowledged block.
std::atomic<double> gWriteWithoutResponseDelayInterval{45.0};

constexpr size_t kDefaultBlockSize = 18;

// The blocks of `data`, `size` bytes each (the last one shorter).
std::vector<Bytes> cut(const Bytes& data, size_t size) {
  std::vector<Bytes> blocks;
  // A zero step would never move `at` forward, so it is replaced. With size 18, 40 bytes give
  // blocks of 18, 18 and 4; empty data gives no block.
  if (size == 0) size = kDefaultBlockSize;
  for (size_t at = 0; at < data.size(); at += size) {
    const size_t n = std::min(size, data.size() - at);
    blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return blocks;
}

}  // namespace

std::shared_ptr<CH3_BT4_PeripheralService> CH3_BT4_PeripheralService::initWithPeripheral(
    const std::shared_ptr<ble::Peripheral>& peripheral, drennik::PeripheralDelegate* controller) {
  // The constructor is private, out of std::make_shared's reach. The object has to live in a
  // shared_ptr, because delayed writes in sendNow() call weak_from_this().
  std::shared_ptr<CH3_BT4_PeripheralService> s(new CH3_BT4_PeripheralService());
  s->servicePeripheral_ = peripheral;
  s->peripheralDelegate_ = controller;
  s->objCBUUID_SendData_ = makeUUID(kCH3_CharacteristicUUID_SendData);
  s->objCBUUID_SendDataWithoutResponse_ = makeUUID(kCH3_CharacteristicUUID_SendDataWithoutResponse);
  s->objCBUUID_ReceiveData_ = makeUUID(kCH3_CharacteristicUUID_ReceiveData);
  if (peripheral) peripheral->setDelegate(s.get());
  return s;
}

CH3_BT4_PeripheralService::~CH3_BT4_PeripheralService() {
  // The peripheral was given a bare pointer to this object, so it is cleared here, but only while
  // it is still ours: another service may have become the delegate since.
  if (servicePeripheral_ && servicePeripheral_->delegate() == this) servicePeripheral_->setDelegate(nullptr);
}

std::string CH3_BT4_PeripheralService::Convert128bitUUID2PunctuatedByHyphens(const std::string& uuid) {
  // Only the length is tested: 32 characters are split 8-4-4-4-12, while short forms such as
  // "FFA2" and text already hyphenated (36 characters) pass through unchanged.
  if (uuid.size() != 32) return uuid;
  return uuid.substr(0, 8) + "-" + uuid.substr(8, 4) + "-" + uuid.substr(12, 4) + "-" + uuid.substr(16, 4) + "-" +
         uuid.substr(20, 12);
}

ble::UUID CH3_BT4_PeripheralService::makeUUID(const std::string& text) {
  return ble::uuid(Convert128bitUUID2PunctuatedByHyphens(text));
}

void CH3_BT4_PeripheralService::setWriteResponseMode(int32_t mode) { gWriteResponseMode.store(mode != 0); }
bool CH3_BT4_PeripheralService::writeResponseMode() { return gWriteResponseMode.load(); }
void CH3_BT4_PeripheralService::setWriteWithoutResponseDelayInterval(double interval) {
  gWriteWithoutResponseDelayInterval.store(interval);
}
double CH3_BT4_PeripheralService::writeWithoutResponseDelayInterval() {
  return gWriteWithoutResponseDelayInterval.load();
}
std::string CH3_BT4_PeripheralService::refusalText(int errorCode) {
  switch (errorCode) {
    case kErrorWriteRefused: return "Write refused";
    case kErrorDiscoveryRefused: return "Discovery refused";
    case kErrorSubscriptionRefused: return "Subscription refused";
    default: return "";
  }
}

bool CH3_BT4_PeripheralService::isIosVersionLargerOrEqual(const std::string& version) {
  return CH3_AE_AudioPlayerAndRecorder::isIosVersionLargerOrEqual(version);
}

std::shared_ptr<ble::Peripheral> CH3_BT4_PeripheralService::peripheral() const {
  std::lock_guard<platform::RecursiveMutex> g(lock_);
  return servicePeripheral_;
}

std::string CH3_BT4_PeripheralService::characteristicUUID_ReceiveData() const {
  std::lock_guard<platform::RecursiveMutex> g(lock_);
  return characteristicUUID_ReceiveData_;
}

bool CH3_BT4_PeripheralService::hasSendCharacteristic() const {
  std::lock_guard<platform::RecursiveMutex> g(lock_);
  return objCBCharacteristic_SendData_ != nullptr;
}

bool CH3_BT4_PeripheralService::isConnected() const {
  auto p = peripheral();
  return p && p->state() == ble::PeripheralState::Connected;
}

void CH3_BT4_PeripheralService::startDiscoverServices() {
  auto p = peripheral();
  if (p) accepted(p->discoverServices(std::vector<ble::UUID>{makeUUID(kCH3_ServiceUUID_DadiDar)}), "discovery",
                  kErrorDiscoveryRefused);
}

bool CH3_BT4_PeripheralService::accepted(const ble::MaybeError& refusal, const char* what, int errorCode) {
  if (!refusal) return true;
  platform::Console::logf("BTv4 %s refused: %s", what, refusal->message.c_str());
  // A refusal has no later delegate call to wait for: report it now, unless the link is already gone (its loss
  // is reported on its own).
  if (isConnected()) notifyDelegate([errorCode](drennik::PeripheralDelegate& d) {
    d.onBTv4Error_PeripheralService(errorCode);
  });
  return false;
}

void CH3_BT4_PeripheralService::reset() {
  std::lock_guard<platform::RecursiveMutex> g(lock_);
  // Detaches only if this service is still the delegate. The stored characteristics stay; with the
  // peripheral gone isConnected() is false, so sendNow() drops whatever is still queued.
  if (servicePeripheral_ && servicePeripheral_->delegate() == this) servicePeripheral_->setDelegate(nullptr);
  servicePeripheral_.reset();
}

void CH3_BT4_PeripheralService::forgetDelegate(const drennik::PeripheralDelegate* delegate) {
  std::lock_guard<platform::RecursiveMutex> g(delegateLock_);
  if (peripheralDelegate_ == delegate) peripheralDelegate_ = nullptr;
}

void CH3_BT4_PeripheralService::setCharacteristicNotifications(bool enabled) {
  auto p = peripheral();
  if (!p) return;
  const ble::UUID service = makeUUID(kCH3_ServiceUUID_DadiDar);
  // Goes by the current UUID, which didDiscoverCharacteristics() may have switched to the send
  // characteristic for project code 11.
  const ble::UUID receive = makeUUID(characteristicUUID_ReceiveData());
  for (const auto& s : p->services()) {
    if (s->uuid() != service) continue;
    for (const auto& c : s->characteristics()) {
      if (c->uuid() == receive) accepted(p->setNotifyValue(enabled, c), "notify", kErrorSubscriptionRefused);
    }
  }
}

void CH3_BT4_PeripheralService::setupReadCharacteristicNotify() {
  std::shared_ptr<ble::Peripheral> p;
  std::shared_ptr<ble::Characteristic> c;
  {
    std::lock_guard<platform::RecursiveMutex> g(lock_);
    p = servicePeripheral_;
    c = objCBCharacteristic_ReceiveData_;
  }
  if (p && c) accepted(p->setNotifyValue(true, c), "notify", kErrorSubscriptionRefused);
}

void CH3_BT4_PeripheralService::sendBTv4Data(const Bytes& data) { sendBTv4DataWithDict({{"data", data}}); }

bool CH3_BT4_PeripheralService::writeBlock(const Bytes& block, const std::shared_ptr<ble::Characteristic>& c,
                                           ble::WriteType type) {
  auto p = peripheral();
  // Fails without a report: only a refusal by the platform goes through accepted() to the
  // delegate.
  if (!p || !c) return false;
  return accepted(p->writeValue(block, c, type), "write", kErrorWriteRefused);
}

// Adds no delay of its own: it is the body of the timers set in sendNow(). The characteristic is
// fetched when the timer fires, not when the block was queued.
void CH3_BT4_PeripheralService::writeValueWithDelay(const Bytes& data) {
  std::shared_ptr<ble::Characteristic> c;
  {
    std::lock_guard<platform::RecursiveMutex> g(lock_);
    c = objCBCharacteristic_SendDataWithoutResponse_;
  }
  writeBlock(data, c, ble::WriteType::WithoutResponse);
}

void CH3_BT4_PeripheralService::sendProjectCode11(const Bytes& data, const std::shared_ptr<ble::Characteristic>& send) {
  const auto blocks = cut(data, kDefaultBlockSize);
  // Read once per send, so a mode change midway takes effect from the next send.
  const bool unacknowledged = gWriteResponseMode.load();
  int written = 0;
  for (const auto& block : blocks) {
    if (!unacknowledged) {
      // Taken before the write, since the confirmation may come in on another thread before the
      // loop below starts; a count read afterwards could include it, and the wait would run to its
      // time-out.
      const int32_t before = didWriteValueCompletedCount_.load();
      // A refused write gets no confirmation: waiting for one would only hold the sender.
      if (!writeBlock(block, send, ble::WriteType::WithResponse)) break;
      auto& loop = platform::RunLoop::current();
      // A reader that never confirms must not hold the sending thread for ever.
      const auto deadline = platform::now() + platform::fromSeconds(kWriteConfirmationTimeout);
      // The counter starts at -1, so the very first confirmation makes it 0 and ends a wait with
      // `before` at -1. A time-out leaves only this inner loop: if the link is still up, the next
      // block is written all the same.
      while (didWriteValueCompletedCount_.load() <= before && isConnected()) {
        if (platform::now() >= deadline) {
          platform::Console::log("BTv4 block write confirmation timed out");
          break;
        }
        // Runs this thread's own loop in slices of 5 ms instead of blocking, so work queued on it
        // is served between two looks at the counter.
        loop.runOnce(platform::fromSeconds(0.005));
      }
    } else {
      if (!writeBlock(block, send, ble::WriteType::WithoutResponse)) break;
      // No confirmation paces these writes, so the loop pauses after blocks 4, 8 and so on. For
      // 100 bytes, six blocks, that is one pause, after the fourth.
      if (++written % 4 == 0) {
        platform::RunLoop::current().runFor(platform::fromSeconds(gWriteWithoutResponseDelayInterval.load() * 0.00125));
      }
    }
    if (!isConnected()) break;
  }
}

void CH3_BT4_PeripheralService::sendBTv4DataWithDict(const Dictionary& dict) {
  {
    std::lock_guard<platform::RecursiveMutex> g(lock_);
    pendingSends_.push_back(dict);
    // The caller already draining the queue will find this entry; a second drainer would mix the
    // blocks of two sends.
    if (isSending_) return;
    isSending_ = true;
  }
  for (;;) {
    Dictionary next;
    {
      std::lock_guard<platform::RecursiveMutex> g(lock_);
      // Testing for empty and clearing the flag share one lock hold. Otherwise a send queued
      // between the two would see isSending_ still true, return, and stay unsent until the next
      // one.
      if (pendingSends_.empty()) {
        isSending_ = false;
        return;
      }
      next = std::move(pendingSends_.front());
      pendingSends_.pop_front();
    }
    sendNow(next);
  }
}

void CH3_BT4_PeripheralService::sendNow(const Dictionary& dict) {
  std::shared_ptr<ble::Characteristic> send;
  std::shared_ptr<ble::Characteristic> sendWithoutResponse;
  {
    std::lock_guard<platform::RecursiveMutex> g(lock_);
    send = objCBCharacteristic_SendData_;
    sendWithoutResponse = objCBCharacteristic_SendDataWithoutResponse_;
  }
  const Bytes* data = nullptr;
  if (const platform::Value* v = platform::lookup(dict, "data")) data = v->bytesValue();
  // Sends that cannot go out end here without a report: no send characteristic yet, link down, or
  // no usable data.
  if (send == nullptr || !isConnected() || data == nullptr || data->empty()) return;

  // Project code 11 has its own pacing; the block size, response and delay options in the
  // dictionary are not read for it.
  if (objHVProjectCode_.load() == 11) {
    sendProjectCode11(*data, send);
    return;
  }
  const bool withResponse = platform::boolFor(dict, "isWithResponse").value_or(true);
  const int64_t blockSize = platform::integerFor(dict, "BT4ChannelBlockSize").value_or(kDefaultBlockSize);
  const double delay = platform::doubleFor(dict, "writeValueDelay").value_or(0.0);
  // A block size below 1 cannot cut anything: fall back to the default rather than loop for ever.
  const size_t size = blockSize >= 1 ? static_cast<size_t>(blockSize) : kDefaultBlockSize;

  // A request for unacknowledged writes counts only if that characteristic was found; otherwise
  // the send falls through to the acknowledged path at the end.
  if (!withResponse && sendWithoutResponse != nullptr) {
    const int code = objHVProjectCode_.load();
    // Only these codes have the data cut on this path; the others hand it over as a single write,
    // with block size and delay unused.
    if (code == 2 || code == 7 || code == 13) {
      const auto blocks = cut(*data, size);
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (delay <= 0) {
          if (!writeBlock(blocks[i], sendWithoutResponse, ble::WriteType::WithoutResponse)) {
            break;
          }
        } else {
          // Weak, so a pending timer does not keep the service alive; if the service has gone, its
          // block is dropped.
          std::weak_ptr<CH3_BT4_PeripheralService> weak = weak_from_this();
          // The timers are all set at once, each one delay later than the last: with a delay of
          // 0.02 s, three blocks go at 0.02, 0.04 and 0.06 s.
          platform::RunLoop::current().postAfter(
              platform::fromSeconds(delay * static_cast<double>(i + 1)),
              [weak, block = blocks[i]] {
                if (auto self = weak.lock()) self->writeValueWithDelay(block);
              },
              {this, "writeValueWithDelay:"});
        }
      }
    } else {
      writeBlock(*data, sendWithoutResponse, ble::WriteType::WithoutResponse);
    }
    return;
  }
  // No waiting for confirmations between blocks here, unlike sendProjectCode11(); a refusal drops
  // the blocks after it.
  for (const auto& block : cut(*data, size)) {
    if (!writeBlock(block, send, ble::WriteType::WithResponse)) break;
  }
}

void CH3_BT4_PeripheralService::didDiscoverServices(const std::shared_ptr<ble::Peripheral>& p,
                                                    const ble::MaybeError& error) {
  if (error || p != peripheral()) return;
  const ble::UUID serviceUUID = makeUUID(kCH3_ServiceUUID_DadiDar);
  for (const auto& s : p->services()) {
    if (s->uuid() != serviceUUID) continue;
    {
      std::lock_guard<platform::RecursiveMutex> g(lock_);
      // Stored before the characteristics are asked for: didDiscoverCharacteristics() accepts
      // answers for this very service object only.
      objCBService_DadiDar_ = s;
    }
    accepted(p->discoverCharacteristics(std::vector<ble::UUID>{objCBUUID_SendData_,
                                                               objCBUUID_SendDataWithoutResponse_,
                                                               objCBUUID_ReceiveData_},
                                        s),
             "discovery", kErrorDiscoveryRefused);
    return;
  }
}

void CH3_BT4_PeripheralService::didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>& p,
                                                           const std::shared_ptr<ble::Service>& service,
                                                           const ble::MaybeError& error) {
  if (error || p != peripheral()) return;
  {
    std::lock_guard<platform::RecursiveMutex> g(lock_);
    if (service != objCBService_DadiDar_) return;
  }
  // The order of the tests below matters: the send branch may redirect the receive UUID to the
  // send characteristic, which the receive test further down then matches on the same pass.
  for (const auto& c : service->characteristics()) {
    if (c->uuid() == objCBUUID_SendData_) {
      {
        std::lock_guard<platform::RecursiveMutex> g(lock_);
        objCBCharacteristic_SendData_ = c;
      }
      notifyDelegate([](drennik::PeripheralDelegate& d) { d.onCharacteristicFound_SendData(); });
      // Readers of this family notify on their send characteristic when it offers write, write without
      // response and notify together.
      if (objHVProjectCode_.load() == 11 && c->properties() == 0x1C) {
        std::lock_guard<platform::RecursiveMutex> g(lock_);
        // Text and UUID change together: setCharacteristicNotifications() goes by the text,
        // didUpdateValue() and the receive test by the UUID.
        characteristicUUID_ReceiveData_ = kCH3_CharacteristicUUID_SendData;
        objCBUUID_ReceiveData_ = objCBUUID_SendData_;
      }
    }
    if (c->uuid() == objCBUUID_SendDataWithoutResponse_) {
      {
        std::lock_guard<platform::RecursiveMutex> g(lock_);
        objCBCharacteristic_SendDataWithoutResponse_ = c;
      }
      notifyDelegate([](drennik::PeripheralDelegate& d) { d.onCharacteristicFound_SendDataWithoutResponse(); });
    }
    bool isReceive = false;
    {
      std::lock_guard<platform::RecursiveMutex> g(lock_);
      isReceive = c->uuid() == objCBUUID_ReceiveData_;
      if (isReceive) objCBCharacteristic_ReceiveData_ = c;
    }
    // Subscribe first: a receive characteristic that takes no subscription can never carry an answer, so it does
    // not count as found and the reader is never reported as connected.
    if (isReceive && accepted(p->setNotifyValue(true, c), "notify", kErrorSubscriptionRefused)) {
      notifyDelegate([](drennik::PeripheralDelegate& d) { d.onCharacteristicFound_ReceiveData(); });
    }
  }
}

void CH3_BT4_PeripheralService::didUpdateValue(const std::shared_ptr<ble::Peripheral>& p,
                                               const std::shared_ptr<ble::Characteristic>& c,
                                               const ble::MaybeError& error) {
  // An error object with code 0 counts as success.
  if (p != peripheral() || (error && error->code != 0)) return;
  bool isReceive = false;
  {
    std::lock_guard<platform::RecursiveMutex> g(lock_);
    isReceive = c->uuid() == objCBUUID_ReceiveData_;
  }
  if (!isReceive) return;
  const Bytes value = c->value().value_or(Bytes{});
  notifyDelegate([&](drennik::PeripheralDelegate& d) { d.onReceivedBTv4Data(value, this); });
}

void CH3_BT4_PeripheralService::didWriteValue(const std::shared_ptr<ble::Peripheral>& /*p*/,
                                              const std::shared_ptr<ble::Characteristic>& c,
                                              const ble::MaybeError& /*error*/) {
  // Completions on other characteristics must not be counted: they would end the wait in
  // sendProjectCode11() early.
  if (c->uuid() != objCBUUID_SendData_) return;
  // Counted before the delegate is told, so a delegate reading didWriteValueCompletedCount() finds
  // this write included.
  didWriteValueCompletedCount_.fetch_add(1);
  notifyDelegate([](drennik::PeripheralDelegate& d) { d.onDidWriteValue(); });
}

void CH3_BT4_PeripheralService::didReadRSSI(const std::shared_ptr<ble::Peripheral>& /*p*/, int rssi,
                                            const ble::MaybeError& /*error*/) {
  notifyDelegate([rssi](drennik::PeripheralDelegate& d) { d.onReceivedRSSI(rssi); });
}

}  // namespace drennik
