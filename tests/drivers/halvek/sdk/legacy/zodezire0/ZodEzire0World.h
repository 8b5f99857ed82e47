/*
 * Tests construct a ZodEzire0World, drive the shared controller through ctl(), and compare the
 * text lines its Recorder has collected. Construction resets the shared objects, plugs the jack,
 * starts audio on the worker, and then binds the recorder and sets the comm mode. Frames reach the
 * controller either from the responder through the simulated jack or straight into its decoder
 * through receive(). The wait helpers run the simulation, so their limits are virtual time.
 * Because the controller outlives each world, the destructor must unbind the recorder before it is
 * destroyed.
 */
#pragma once
// The ZodEzire0 controller over the real channel layer and the simulated headphone jack, against the legacy
// responder, on virtual time; a delegate that records every callback as a text line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/legacy/zodezire0/ZazEvezov3_EmvSwOldProtocl_MainController.h"
#include "platform/Hex.h"
#include "platform/app/Application.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/legacy/ZodEzire0LegacyResponder.h"

namespace zodezire0_test {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_EmvSwOldProtocl_MainController;
using halvek_sim::ZodEzire0LegacyResponder;
using platform::Bytes;
using platform::Dictionary;
using Frame = ZodEzire0LegacyResponder::Frame;
using Answer = ZodEzire0LegacyResponder::Answer;

inline ZazEvezov3_EmvSwOldProtocl_MainController& ctl() { return ZazEvezov3_EmvSwOldProtocl_MainController::sharedController(); }

// Each callback becomes one line, a keyword followed by its arguments, so a whole exchange can be
// compared as a vector of strings. The mutex covers both the lines and the device information,
// which lets a test read them while callbacks arrive on another thread.
class Recorder final : public drennik::ZazEvezov3_EmvSwOldProtocl_MainControllerDelegate {
 public:
  void onZodEzire0BatteryLow(unsigned s) override { add("battery " + std::to_string(s)); }
  void onZodEzire0WaitingForCard() override { add("waitingForCard"); }
  // The card's contents are reduced to a suffix: result 4 gives "checkCard 4 card" with a filled
  // dictionary and "checkCard 4" with an empty one.
  void onZodEzire0ReturnCheckCardResult(unsigned r, const Dictionary& card) override {
    add("checkCard " + std::to_string(r) + (card.empty() ? "" : " card"));
  }
  void onZodEzire0ReturnCancelCheckCardResult(bool ok) override { add(std::string("cancelCheckCard ") + (ok ? "1" : "0")); }
  void onZodEzire0ReturnBatchData(const std::string& tlv) override { add("batch " + tlv); }
  void onZodEzire0ReturnReversalData(const std::string& tlv) override { add("reversal " + tlv); }
  // The dictionary is dropped here, so a matching line proves nothing about its contents.
  void onZodEzire0ReturnTransactionResult(unsigned r, const Dictionary&) override { add("result " + std::to_string(r)); }
  // Stores the dictionary and its line under one lock, so whoever sees the line also finds the
  // data. It pushes the line itself because add() would lock the same non-recursive mutex again.
  void onZodEzire0ReturnDeviceInfo(const Dictionary& info) override {
    std::lock_guard g(m_);
    deviceInfo_ = info;
    lines_.push_back("deviceInfo");
  }
  void onZodEzire0ReturnKsn(const Dictionary& ksn) override {
    add("ksn " + platform::stringFor(ksn, "pinKsn").value_or("<none>"));
  }
  void onZodEzire0RequestSelectApplication(const Array& apps) override {
    std::string line = "selectApplication";
    for (const auto& a : apps) line += " " + a.asString().value_or("?");
    add(line);
  }
  void onZodEzire0RequestSetAmount() override { add("requestSetAmount"); }
  void onZodEzire0RequestPinEntry() override { add("requestPin"); }
  void onZodEzire0RequestCheckServerConnectivity() override { add("requestConnectivity"); }
  void onZodEzire0RequestOnlineProcess(const std::string& tlv) override { add("online " + tlv); }
  void onZodEzire0RequestTerminalTime() override { add("requestTerminalTime"); }
  void onZodEzire0RequestFinalConfirm() override { add("requestFinalConfirm"); }
  void onZodEzire0RequestDisplayText(unsigned m) override { add("display " + std::to_string(m)); }
  void onZodEzire0RequestClearDisplay() override { add("clearDisplay"); }
  void onZodEzire0Error(unsigned type, const std::string& message) override {
    add("error " + std::to_string(type) + " " + message);
  }
  void onZodEzire0DeviceHere(bool here) override { add(std::string("deviceHere ") + (here ? "1" : "0")); }
  void onZodEzire0ReturnPowerOffIccResult(bool ok) override { add(std::string("powerOff ") + (ok ? "1" : "0")); }
  // Empty arguments keep their separators: a failure with no data and length 0 reads "apdu 0  0",
  // with two spaces.
  void onZodEzire0ReturnApduResult(bool ok, const std::string& apdu, int length) override {
    add(std::string("apdu ") + (ok ? "1 " : "0 ") + apdu + " " + std::to_string(length));
  }
  void onZodEzire0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) override {
    add(std::string("apduPkcs7 ") + (ok ? "1 " : "0 ") + apdu);
  }
  void onZodEzire0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) override {
    add("encData " + data + " " + ksn);
  }
  void onZodEzire0ReturnVirarExchangeApduResult(const std::string& r) override { add("exchange " + r); }
  void onZodEzire0ReturnVirarBatchExchangeApduResult(const Dictionary& d) override {
    std::string line = "batchExchange";
    for (const auto& [k, v] : d) line += " " + k + "=" + v.asString().value_or("?");
    add(line);
  }
  void onZodEzire0ReturnEmvCardDataResult(const std::string& tlv) override { add("emvCardData " + tlv); }
  void onZodEzire0ReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr, int n) override {
    add(std::string("powerOn ") + (ok ? "1" : "0") + " " + ksn + " " + atr + " " + std::to_string(n));
  }
  void onZodEzire0ReturnEncryptPinResult(const std::string& epb, const std::string& ksn) override {
    add("pin " + epb + " " + ksn);
  }
  void onZodEzire0ReturnUpdateTerminalSettingResult(unsigned r) override { add("updateSetting " + std::to_string(r)); }
  void onZodEzire0ReturnCAPKDetail(const std::shared_ptr<drennik::CAPK>& capk) override {
    add(std::string("capkDetail ") + (capk ? "1" : "0"));
  }
  void onZodEzire0ReturnCAPKLocation(const std::string& location) override { add("capkLocation " + location); }
  void onZodEzire0ReturnUpdateCAPKResult(bool ok) override { add(std::string("updateCapk ") + (ok ? "1" : "0")); }
  void onZodEzire0ReturnEmvReportList(const Dictionary& d) override { add("emvReportList " + std::to_string(d.size())); }
  void onZodEzire0ReturnCAPKList(const Array& list) override { add("capkList " + std::to_string(list.size())); }
  void onZodEzire0ReturnEmvReport(const std::string& tlv) override { add("emvReport " + tlv); }
  void onZodEzire0ReturnReadTerminalSettingResult(unsigned r, const std::string& v) override {
    add("readSetting " + std::to_string(r) + " " + v);
  }

  // Returns a copy taken under the lock, so callers can iterate over it while further callbacks
  // append.
  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }
  // Matches the whole line, not a prefix: "checkCard 4" does not find "checkCard 4 card".
  bool has(const std::string& line) const {
    const auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int countOf(const std::string& line) const {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  Dictionary deviceInfo() const {
    std::lock_guard g(m_);
    return deviceInfo_;
  }
  // Forgets the lines but keeps the stored device information, so after a clear deviceInfo() still
  // returns the previous answer until a new one arrives.
  void clear() {
    std::lock_guard g(m_);
    lines_.clear();
  }

 private:
  // Takes the lock itself, so it must not be called with m_ already held.
  void add(std::string line) {
    std::lock_guard g(m_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  Dictionary deviceInfo_;
};

// A ZodEzire reader on the old firmware plugged into the jack, the controller bound to it.
class ZodEzire0World {
 public:
  ZodEzire0World() {
    drennik::ZazEvezov3_MainController::resetForTesting(nullptr);
    platform::app::Application::shared().resetForTesting();
    ctl().resetForTesting();
    auto& channel = channel_test::ChannelWorld::channel();
    // Project code 4 switches on the channel's command history, which the controller's stray-frame
    // and repeat rules read.
    channel.setHVProjectCode(4);
    w.jack.plug();
    responder = std::make_unique<ZodEzire0LegacyResponder>(reader, w.jack);
    bool started = false;
    // The lambda writes a local variable by reference, so the next line relies on onWorker
    // returning only after the lambda has run.
    w.onWorker([&] { started = channel.CH3_startAudio(); });
    connected = started;
    ctl().setDelegate(&recorder);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 1);
    // Taken last, so that elapsed() leaves out the time spent on setup.
    start = platform::now();
  }
  ~ZodEzire0World() {
    // The recorder is a member and dies after this body, while the controller lives on; without
    // this call it would keep a dangling pointer. The cast gives the null the raw delegate pointer
    // type for overload resolution.
    ctl().setDelegate(static_cast<ZazEvezov3_EmvSwOldProtocl_MainController::Delegate*>(nullptr));
    ctl().resetForTesting();
    platform::app::Application::shared().resetForTesting();
  }

  double elapsed() const { return platform::toSeconds(platform::now() - start); }
  bool runUntil(const std::function<bool()>& pred, platform::Duration limit = 10s) { return w.runUntil(pred, limit); }
  void runFor(platform::Duration d) { w.sim.runFor(d); }
  // A line recorded earlier satisfies the wait too; to wait for a second occurrence, clear the
  // recorder first or wait on countOf().
  bool waitFor(const std::string& line, platform::Duration limit = 10s) {
    return runUntil([&] { return recorder.has(line); }, limit);
  }
  // The link goes and comes back: the reader is pulled out of the jack and plugged in again.
  bool loseAndFindLink() {
    // The pauses give the loss and the return of the link virtual time to be handled before the
    // comm mode is set again.
    w.jack.unplug();
    w.sim.runFor(1500ms);
    w.jack.plug();
    w.sim.runFor(1s);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 1);
    return connected;
  }
  // Hands a frame to the decoder as the channel would.
  void receive(uint8_t id, const Bytes& payload, uint8_t status = 0x00) {
    // The call bypasses the jack and the channel's frame checks, so a test can choose any ID,
    // payload and status. The 10 ms afterwards let work queued by the decoder run.
    w.onWorker([&] { ctl().onDataReceived(id, payload, status); });
    w.sim.runFor(10ms);
  }

  // Declared before the reader and the responder because members are destroyed in reverse: the
  // responder, built on the reader and this world's jack, goes first.
  channel_test::ChannelWorld w;
  halvek_sim::SimHalvekReader reader;
  std::unique_ptr<ZodEzire0LegacyResponder> responder;
  Recorder recorder;
  bool connected = false;
  platform::TimePoint start;
};

}  // namespace zodezire0_test
