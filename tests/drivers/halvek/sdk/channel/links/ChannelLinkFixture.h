/*
 * Wires the channel facade's three delegate interfaces to one recorder and drives the facade by
 * advancing a simulated clock. A test builds a ChannelWorld, starts work through channel(), lets
 * time pass with runUntil or sim.runFor, and then asks the recorder what came back. Work that
 * belongs on the send-and-decode thread goes through onWorker, which advances the clock while it
 * waits. The facade is a single shared instance, reset in the world's constructor and torn down in
 * its destructor, so only one world may exist at a time. A mutex guards the recorder's lists,
 * because callbacks need not come from the test's own thread.
 */
#pragma once
// A simulated world for the channel links: virtual time, a Bluetooth LE radio, a headphone jack, the channel
// facade reset around each test, and recording delegates.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/links/CH3_BT4_Discovery.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "platform/NotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/core/Mutex.h"
#include "platform/sim/Simulation.h"

namespace channel_test {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Dictionary;

// Records everything the facade reports, in order, as short text lines plus the payloads.
class Recorder final : public drennik::CH3_GenericChannelControllerDelegate,
                       public drennik::CH3_BTv4ScanAndConnectionDelegate,
                       public drennik::CH3_BTv2ScanAndConnectionDelegate {
 public:
  // One reply as reported by the two-argument callback; `resend` stays 0 until the three-argument
  // callback fills it in.
  struct C05Reply {
    uint8_t cmd;
    Bytes data;
    uint8_t resend;
  };

  // CH3_GenericChannelControllerDelegate
  void onEvent(int code) override { add("event " + std::to_string(code)); }
  // Kept in a list of its own: audio states do not show up in lines(), has() or countOf().
  void onAudioStateChange(int state) override {
    std::lock_guard<platform::Mutex> g(m_);
    audioStates_.push_back(state);
  }
  void onDataReceived(uint8_t cmd, const Bytes& data) override {
    std::lock_guard<platform::Mutex> g(m_);
    c05_.push_back({cmd, data, 0});
    lines_.push_back("data " + std::to_string(cmd));
  }
  void onDataReceived(uint8_t, const Bytes&, uint8_t resend) override {
    std::lock_guard<platform::Mutex> g(m_);
    // Attaches the value to the newest reply, which relies on this callback following the
    // two-argument one for the same frame. With no reply recorded, as after clear(), it is
    // dropped.
    if (!c05_.empty()) c05_.back().resend = resend;
  }
  void onDataReceived(uint8_t, const Bytes&, const Dictionary&) override {}
  void onDataReceived(const Dictionary& dict) override {
    std::lock_guard<platform::Mutex> g(m_);
    dicts_.push_back(dict);
    lines_.push_back("dict");
  }
  void onDevicePlugged() override { add("plugged"); }
  void onDeviceUnplugged() override { add("unplugged"); }
  // Pieces are joined into one run of bytes, so how the link divided them cannot be read back.
  void onBTv2RawDataReceived(const Bytes& data) override {
    std::lock_guard<platform::Mutex> g(m_);
    rawBTv2_.insert(rawBTv2_.end(), data.begin(), data.end());
  }

  // CH3_BTv4ScanAndConnectionDelegate
  void onBTv4ScanTimeout(const std::vector<PeripheralPtr>& found, const std::vector<int>&) override {
    add("bt4 scan timeout " + std::to_string(found.size()));
  }
  // List refreshes are counted rather than logged, so that repeated ones do not crowd the ordered
  // lines. Both refresh overloads share one key, and a refresh reported through both would count
  // twice.
  void onBTv4DeviceListRefreshWithDict(const Dictionary&) override { count("bt4 list"); }
  void onBTv4DeviceListRefresh(const PeripheralPtr&, const std::vector<PeripheralPtr>&, const std::vector<int>&) override {
    count("bt4 list");
  }
  void onBTv4DeviceConnected() override { add("bt4 connected"); }
  void onBTv4DeviceDisconnectedWithDict(const Dictionary* dict) override {
    // A null dictionary gives "nil" and one without a name gives "?". The other two disconnect
    // callbacks log different text, so a test can tell which form was called.
    add(std::string("bt4 disconnected ") + (dict ? platform::stringFor(*dict, "name").value_or("?") : "nil"));
  }
  void onBTv4DeviceDisconnected(const platform::ble::UUID&) override { add("bt4 disconnected uuid"); }
  void onBTv4DeviceDisconnected() override { add("bt4 disconnected"); }
  void onBTv4Error(int code, const std::string& message) override {
    // The space comes with the message, so an error without one is matched as plain "bt4 error 3",
    // with nothing trailing.
    add("bt4 error " + std::to_string(code) + (message.empty() ? "" : " " + message));
  }
  void onBTv4ReceivedRSSI(int rssi) override { add("bt4 rssi " + std::to_string(rssi)); }
  void onBTv4DidWriteData() override { add("bt4 did write"); }

  // CH3_BTv2ScanAndConnectionDelegate
  void onBTv2ScanTimeout() override { add("bt2 scan timeout"); }
  void onBTv2DeviceConnected() override { add("bt2 connected"); }
  void onBTv2DeviceDisconnected() override { add("bt2 disconnected"); }
  void onBTv2DeviceListRefresh(const AccessoryPtr&, const std::vector<AccessoryPtr>& found) override {
    std::lock_guard<platform::Mutex> g(m_);
    // Only the latest list is kept. The counter is raised directly because count() would take the
    // lock already held here.
    lastBTv2Found_ = found;
    ++counts_["bt2 list"];
  }
  void onBTv2Error(int code) override { add("bt2 error " + std::to_string(code)); }

  // The readers return copies made under the lock, so a test can walk the result while callbacks
  // keep adding.
  std::vector<std::string> lines() const {
    std::lock_guard<platform::Mutex> g(m_);
    return lines_;
  }
  // Matches whole lines: "bt4 error 1" finds neither "bt4 error 12" nor the same code with a
  // message. Counted refreshes are not found here; use countOf() for those.
  bool has(const std::string& line) const {
    std::lock_guard<platform::Mutex> g(m_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  int countOf(const std::string& line) const {
    std::lock_guard<platform::Mutex> g(m_);
    int n = 0;
    for (const auto& l : lines_) n += l == line ? 1 : 0;
    auto it = counts_.find(line);
    // Adds logged lines and counters, so callers need not know which way a report was kept.
    return n + (it == counts_.end() ? 0 : it->second);
  }
  std::vector<Dictionary> dicts() const {
    std::lock_guard<platform::Mutex> g(m_);
    return dicts_;
  }
  std::vector<C05Reply> c05() const {
    std::lock_guard<platform::Mutex> g(m_);
    return c05_;
  }
  std::vector<int> audioStates() const {
    std::lock_guard<platform::Mutex> g(m_);
    return audioStates_;
  }
  std::vector<AccessoryPtr> lastBTv2Found() const {
    std::lock_guard<platform::Mutex> g(m_);
    return lastBTv2Found_;
  }
  Bytes rawBTv2() const {
    std::lock_guard<platform::Mutex> g(m_);
    return rawBTv2_;
  }
  // The last accessory list and the raw bytes survive a clear; a test that compares them must
  // allow for what came earlier.
  void clear() {
    std::lock_guard<platform::Mutex> g(m_);
    lines_.clear();
    dicts_.clear();
    c05_.clear();
    audioStates_.clear();
    counts_.clear();
  }

 private:
  void add(std::string line) {
    std::lock_guard<platform::Mutex> g(m_);
    lines_.push_back(std::move(line));
  }
  void count(const std::string& key) {
    std::lock_guard<platform::Mutex> g(m_);
    ++counts_[key];
  }
  mutable platform::Mutex m_;
  std::vector<std::string> lines_;
  std::map<std::string, int> counts_;
  std::vector<Dictionary> dicts_;
  std::vector<C05Reply> c05_;
  std::vector<int> audioStates_;
  std::vector<AccessoryPtr> lastBTv2Found_;
  Bytes rawBTv2_;
};

// The simulation, the simulated links and a fresh channel facade wired to a recorder.
class ChannelWorld {
 public:
  explicit ChannelWorld(platform::sim::Radio::Timing timing = {}) : radio(timing) {
    platform::NotificationCenter::defaultCenter().resetForTesting();
    platform::app::Application::shared().resetForTesting();
    // The reset comes before channel() is called, so that the delegates are set on the fresh
    // facade.
    drennik::CH3_GenericChannelController::resetForTesting();
    auto& c = channel();
    c.setDelegate(&recorder);
    c.setBTv4ScanAndConnectionDelegate(&recorder);
    c.setBTv2ScanAndConnectionDelegate(&recorder);
    // Let the new central report its first state, as an application waits for the radio before scanning.
    sim.runFor(50ms);
  }
  // The body runs before any member is destroyed, so the facade is taken down while the recorder
  // it points to and the simulation are still there.
  ~ChannelWorld() { drennik::CH3_GenericChannelController::tearDownForTesting(); }

  static drennik::CH3_GenericChannelController& channel() {
    return drennik::CH3_GenericChannelController::sharedController();
  }

  // Runs `work` on the send-and-decode thread, as the protocol controllers do, and waits for it.
  void onWorker(std::function<void()> work) {
    // Set by the task as its last step, after `work` has returned, and polled below while virtual
    // time advances.
    bool done = false;
    channel().addToThread(drennik::kCH3_SendAndDecodeThread, [&done, work = std::move(work)] {
      work();
      done = true;
    });
    sim.runUntil([&] { return done; }, 30s);
  }

  // The limit is virtual time. False means it ran out before the condition held.
  bool runUntil(const std::function<bool()>& pred, platform::Duration limit = 10s) {
    return sim.runUntil(pred, limit);
  }

  // Scans (project code already set) until the reader is listed, then connects it; returns the peripheral.
  std::shared_ptr<platform::ble::Peripheral> scanAndConnect(int scanTimeout = 5) {
    channel().scanBTv4Devices({}, scanTimeout, -127);
    auto& discovery = drennik::CH3_BT4_Discovery::sharedInstance();
    if (!runUntil([&] { return !discovery.foundPeripherals().empty(); })) return nullptr;
    auto peripheral = discovery.foundPeripherals().front();
    channel().connectBTv4(std::any(peripheral));
    // Looks through everything recorded so far, so a second connection in the same world needs
    // recorder.clear() first, or the old line satisfies it at once.
    if (!runUntil([&] { return recorder.has("bt4 connected"); })) return nullptr;
    return peripheral;
  }

  // Declared first, so it is built before the radio, the jack and the recorder and destroyed after
  // them.
  platform::sim::Simulation sim{7};
  platform::sim::Radio radio;
  platform::sim::HeadphoneJack jack;
  Recorder recorder;
};

}  // namespace channel_test
