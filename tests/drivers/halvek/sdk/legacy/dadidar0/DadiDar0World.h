/*
 * Runs the legacy controller singleton against a simulated reader and turns what it reports into
 * text that tests can compare exactly. DadiDar0World resets the shared state, brings up the chosen
 * link, attaches a responder in the reader's place and then selects the matching comm mode. A
 * command then goes from the controller through the channel and the link to the responder, and the
 * replies come back the same way and end in Recorder as delegate callbacks. The controller, the
 * token store and the mode controller are process-wide, so only one world may live at a time. A
 * test has to run the simulation, through runFor, runUntil, send or receive, before it looks for a
 * result.
 */
#pragma once
// The DadiDar0 controller over the real channel layer and a simulated link (Bluetooth LE, accessory or jack),
// against the legacy responder, on virtual time; a delegate that records every callback as a text line.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/Hex.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/legacy/DadiDar0LegacyResponder.h"

namespace dadidar0_test {

using namespace std::chrono_literals;
using drennik::ZazEvezov3_PPOldProtocl_MainController;
using halvek_sim::DadiDar0LegacyResponder;
using halvek_sim::ReaderLink;
using platform::Bytes;
using platform::Dictionary;
using Frame = DadiDar0LegacyResponder::Frame;
using Answer = DadiDar0LegacyResponder::Answer;

// The instance is shared by the whole process, so its state carries over between tests unless a
// DadiDar0World resets it.
inline ZazEvezov3_PPOldProtocl_MainController& ctl() { return ZazEvezov3_PPOldProtocl_MainController::sharedController(); }

// Absent text prints as <nil> and empty text as nothing, so an expected line can tell the two
// apart.
inline std::string text(const std::optional<std::string>& s) { return s.value_or("<nil>"); }

// An overridden callback adds one line: a keyword, then its arguments separated by spaces, with a
// bool as 1 or 0. Tests compare whole lines, so a changed keyword or space breaks their
// expectations.
class Recorder final : public drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate {
 public:
  void onDadiDar0BatteryLow(unsigned s) override { add("battery " + std::to_string(s)); }
  void onDadiDar0ReturnCheckCardResult(unsigned r, const std::optional<Dictionary>& card) override {
    add("checkCard " + std::to_string(r) + (card ? " card" : ""));
    if (card) {
      // The lock is taken only after add() has returned, because add() locks the same
      // non-recursive mutex and would deadlock if called with it held.
      std::lock_guard g(m_);
      cards_.push_back(*card);
    }
  }
  void onDadiDar0ReturnCancelCheckCardResult(bool ok) override { add(std::string("cancelCheckCard ") + (ok ? "1" : "0")); }
  void onDadiDar0ReturnBatchData(const OptionalText& tlv) override { add("batch " + text(tlv)); }
  // Only the result code is recorded; the dictionary that comes with it is dropped.
  void onDadiDar0ReturnTransactionResult(unsigned r, const std::optional<Dictionary>&) override {
    add("result " + std::to_string(r));
  }
  void onDadiDar0ReturnPinEntryResult(unsigned r, const OptionalText& epb, const OptionalText& ksn) override {
    add("pin " + std::to_string(r) + " " + text(epb) + " " + text(ksn));
  }
  void onDadiDar0ReturnEmvCardDataResult(const std::string& tlv) override { add("emvCardData " + tlv); }
  void onDadiDar0RequestSelectApplication(const std::optional<Array>& apps) override {
    // An absent list and an empty one both give the bare keyword. An entry that is not text shows
    // as "?", so the number of entries stays visible.
    std::string line = "selectApplication";
    if (apps) {
      for (const auto& a : *apps) line += " " + a.asString().value_or("?");
    }
    add(line);
  }
  void onDadiDar0RequestPinEntry() override { add("requestPin"); }
  void onDadiDar0RequestCheckServerConnectivity() override { add("requestConnectivity"); }
  void onDadiDar0RequestOnlineProcess(const OptionalText& tlv) override { add("online " + text(tlv)); }
  void onDadiDar0RequestTerminalTime() override { add("requestTerminalTime"); }
  void onDadiDar0RequestFinalConfirm() override { add("requestFinalConfirm"); }
  void onDadiDar0RequestDisplayText(unsigned m) override { add("display " + std::to_string(m)); }
  void onDadiDar0RequestClearDisplay() override { add("clearDisplay"); }
  void onDadiDar0WaitingForCard(unsigned mode) override { add("waitingForCard " + std::to_string(mode)); }
  void onDadiDar0RequestConfirmAmount() override { add("requestConfirmAmount"); }
  void onDadiDar0Error(unsigned type, const std::string& message) override {
    add("error " + std::to_string(type) + " " + message);
  }
  void onDadiDar0ReturnReversalData(const OptionalText& tlv) override { add("reversal " + text(tlv)); }
  void onDadiDar0BTv2Connected() override { add("btv2Connected"); }
  void onDadiDar0BTv4Connected() override { add("btv4Connected"); }
  void onDadiDar0RequestSetAmount() override { add("requestSetAmount"); }
  void onDadiDar0ReturnAmountConfirmResult(bool ok) override { add(std::string("amountConfirm ") + (ok ? "1" : "0")); }
  using drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate::onDadiDar0BTv4Connected;
  // This overload takes a dictionary and writes "amount", while the one with two strings writes
  // "typedAmount", so a test can see which of them was called.
  void onDadiDar0ReturnAmount(const Dictionary& d) override {
    add("amount " + text(platform::stringFor(d, "amount")) + " " + text(platform::stringFor(d, "cashbackAmount")) + " " +
        text(platform::stringFor(d, "cashback")) + " " + text(platform::stringFor(d, "currencyCode")));
  }
  void onDadiDar0ReturnPhoneNumber(unsigned r, const OptionalText& number) override {
    add("phone " + std::to_string(r) + " " + text(number));
  }
  void onDadiDar0RequestVerifyID(const OptionalText& data) override { add("verifyID " + text(data)); }
  void onDadiDar0SessionInitialized() override { add("sessionInitialized"); }
  // A missing code is written as -1 and a missing message as <nil>, so an incomplete error still
  // gives a line.
  void onDadiDar0SessionError(const Dictionary& e) override {
    add("sessionError " + std::to_string(platform::integerFor(e, "kZazEvezov3_Wrapper_EnumValue1").value_or(-1)) + " " +
        text(platform::stringFor(e, "kZazEvezov3_Wrapper_StringData1")));
  }

  // Device and maintenance results.
  void onDadiDar0ReturnDeviceInfo(const Dictionary& info) override {
    // The line says only that the information came; the fields are kept apart and read through
    // deviceInfos().
    add("deviceInfo");
    std::lock_guard g(m_);
    deviceInfos_.push_back(info);
  }
  void onDadiDar0ReturnPowerOnIccResult(bool ok, const std::string& ksn, const std::string& atr, int n) override {
    add(std::string("powerOn ") + (ok ? "1" : "0") + " " + ksn + " " + atr + " " + std::to_string(n));
  }
  void onDadiDar0ReturnPowerOffIccResult(bool ok) override { add(std::string("powerOff ") + (ok ? "1" : "0")); }
  void onDadiDar0ReturnApduResult(bool ok, const std::string& apdu, int n) override {
    add(std::string("apdu ") + (ok ? "1" : "0") + " " + apdu + " " + std::to_string(n));
  }
  void onDadiDar0ReturnApduResultWithPkcs7Padding(bool ok, const std::string& apdu) override {
    add(std::string("apduPkcs7 ") + (ok ? "1" : "0") + " " + apdu);
  }
  void onDadiDar0ReturnKeyExchangeResult(const Dictionary& r) override { add("keyExchange " + keyResult(r)); }
  void onDadiDar0ReturnInjectSessionKeyResult(const Dictionary& r) override { add("sessionKey " + keyResult(r)); }
  void onDadiDar0ReturnOtaResult(const Bytes& data) override { add("ota " + platform::toHex(data)); }
  void onDadiDar0ReturnReadTerminalSettingResult(unsigned r, const std::string& value) override {
    add("readSetting " + std::to_string(r) + " " + value);
  }
  void onDadiDar0ReturnUpdateTerminalSettingResult(unsigned r) override { add("updateSetting " + std::to_string(r)); }
  // Just the number of keys is recorded, so an empty list reads "capkList 0".
  void onDadiDar0ReturnCAPKList(const Array& list) override { add("capkList " + std::to_string(list.size())); }
  void onDadiDar0ReturnCAPKDetail(const std::shared_ptr<drennik::CAPK>& capk) override {
    add(std::string("capkDetail ") + (capk ? "1" : "0"));
  }
  void onDadiDar0ReturnCAPKLocation(const std::string& location) override { add("capkLocation " + location); }
  void onDadiDar0ReturnUpdateCAPKResult(bool ok) override { add(std::string("updateCapk ") + (ok ? "1" : "0")); }
  void onDadiDar0ReturnEmvReportList(const Dictionary& d) override { add("emvReportList " + std::to_string(d.size())); }
  void onDadiDar0ReturnEmvReport(const std::string& tlv) override { add("emvReport " + tlv); }
  // A first print of tag 1 reads "printData 1" and a repeated one "printData 1 reprint".
  void onDadiDar0RequestPrintData(unsigned tag, bool reprint) override {
    add("printData " + std::to_string(tag) + (reprint ? " reprint" : ""));
  }
  void onDadiDar0ReturnPrintResult(unsigned r) override { add("printResult " + std::to_string(r)); }
  void onDadiDar0PrintDataEnd() override { add("printEnd"); }
  void onDadiDar0ReturnEncryptDataResult(const OptionalText& data, const OptionalText& ksn) override {
    add("encrypted " + text(data) + " " + text(ksn));
  }
  void onDadiDar0ReturnEnableInputAmountResult(bool ok) override { add(std::string("enableAmount ") + (ok ? "1" : "0")); }
  void onDadiDar0ReturnDisableInputAmountResult(bool ok) override { add(std::string("disableAmount ") + (ok ? "1" : "0")); }
  void onDadiDar0ReturnAmount(const std::string& amount, const std::string& code) override {
    add("typedAmount " + amount + " " + code);
  }

  // Returns a copy made under the lock, so the caller can walk it while further callbacks arrive.
  std::vector<Dictionary> deviceInfos() const {
    std::lock_guard g(m_);
    return deviceInfos_;
  }

  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }
  // Compares the whole line: "display 1" is not found when only "display 12" was recorded. The
  // search runs on a snapshot, so the mutex is not held meanwhile.
  bool has(const std::string& line) const {
    const auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int countOf(const std::string& line) const {
    const auto l = lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  // Lines that start with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      // With start position 0, rfind can match only at the beginning of the line, which makes it a
      // prefix test.
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  std::vector<Dictionary> cards() const {
    std::lock_guard g(m_);
    return cards_;
  }
  // Empties the three stores under one lock, so no callback can land between them and leave a card
  // without its line.
  void clear() {
    std::lock_guard g(m_);
    lines_.clear();
    cards_.clear();
    deviceInfos_.clear();
  }

 private:
  // Writes the status as 1 or 0, then " key=value" for each entry of the nested dictionary. A true
  // status with one entry K holding V gives "1 K=V". A missing status, or one that is not a bool,
  // counts as 0.
  static std::string keyResult(const Dictionary& r) {
    const bool ok = platform::lookup(r, "kZazEvezov3_Wrapper_BoolStatus1") &&
                    platform::lookup(r, "kZazEvezov3_Wrapper_BoolStatus1")->asBool().value_or(false);
    std::string line = ok ? "1" : "0";
    // A result without a nested dictionary is valid and leaves the status alone on the line.
    if (const platform::Value* d = platform::lookup(r, "kZazEvezov3_Wrapper_DictData"); d && d->dictionaryValue()) {
      for (const auto& [k, v] : *d->dictionaryValue()) line += " " + k + "=" + v.asString().value_or("?");
    }
    return line;
  }
  // The one way into lines_. It takes the mutex itself, so callers must not hold it.
  void add(std::string line) {
    std::lock_guard g(m_);
    lines_.push_back(std::move(line));
  }
  // Mutable so that the const readers can lock it too.
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  std::vector<Dictionary> cards_;
  std::vector<Dictionary> deviceInfos_;
};

// A DadiDar reader on the old firmware connected over `link`, the controller switched to it.
class DadiDar0World {
 public:
  // The shared controllers and the session token are reset before the link comes up, so that
  // nothing a previous test left behind takes part in the connection.
  explicit DadiDar0World(ReaderLink link = ReaderLink::Ble) : link(link) {
    drennik::ZazEvezov3_MainController::resetForTesting(nullptr);
    drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("test");
    ctl().resetForTesting();
    auto& channel = channel_test::ChannelWorld::channel();
    channel.setHVProjectCode(7);
    switch (link) {
      case ReaderLink::Ble: {
        halvek_sim::ReaderBleOptions options;
        options.framing = halvek_sim::ReaderFraming::StuffedC05;
        reader.attachBle(w.radio, options);
        connected = w.scanAndConnect() != nullptr;
        w.sim.runFor(1s);  // the reader's notifications are subscribed to after the link is up
        break;
      }
      case ReaderLink::Accessory: {
        auto& accessory = reader.attachAccessory();
        channel.connectBTv2(std::any(accessory.accessory()));
        // w.recorder is the channel world's own recorder, not the `recorder` member of this class.
        // The accessory counts as connected only once the channel has reported it.
        connected = w.runUntil([&] { return w.recorder.has("bt2 connected"); });
        break;
      }
      case ReaderLink::Jack: {
        w.jack.plug();
        reader.attachJack(w.jack);
        bool started = false;
        // The audio start runs on the worker and its result is read right after, so this relies on
        // onWorker having run the call by the time it returns.
        w.onWorker([&] { started = channel.CH3_startAudio(); });
        connected = started;
        break;
      }
    }
    responder = std::make_unique<DadiDar0LegacyResponder>(reader, link);
    // The switch to the old firmware: the current controller makes itself the delegate.
    ctl().setDelegate(&recorder);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", commMode());
    // Taken at the very end, so elapsed() leaves out the time spent on connecting and switching.
    start = platform::now();
  }
  // Detaches the delegate first, since the controller outlives this object and would otherwise
  // keep a pointer to a destroyed recorder. Controller and token are then reset for the next test.
  ~DadiDar0World() {
    ctl().setDelegate(static_cast<ZazEvezov3_PPOldProtocl_MainController::Delegate*>(nullptr));
    ctl().resetForTesting();
    drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().clearSessionTokenData("test");
  }

  // Seconds of platform time since the constructor finished.
  double elapsed() const { return platform::toSeconds(platform::now() - start); }
  bool runUntil(const std::function<bool()>& pred, platform::Duration limit = 10s) { return w.runUntil(pred, limit); }
  void runFor(platform::Duration d) { w.sim.runFor(d); }
  // Looks through everything recorded so far, so a line from an earlier step satisfies it at once.
  // Call recorder.clear() first to wait for a new occurrence.
  bool waitFor(const std::string& line, platform::Duration limit = 10s) {
    return runUntil([&] { return recorder.has(line); }, limit);
  }
  // Hands a frame to the decoder as the channel would.
  void receive(uint8_t id, const Bytes& payload, uint8_t status = 0x00) {
    // Skips the link and the responder and calls the controller directly, on the worker as real
    // data would arrive. The 10 ms let work that it queued run.
    w.onWorker([&] { ctl().onDataReceived(id, payload, status); });
    w.sim.runFor(10ms);
  }
  void send(const std::vector<Frame>& frames) {
    // These frames do travel over the simulated link, so the run afterwards has to cover their
    // delivery and the controller's handling.
    responder->send(frames);
    w.sim.runFor(500ms);
  }
  // The link goes and comes back: the jack is pulled out and plugged in again; a Bluetooth link is reported lost
  // to the current controller, as its link layer reports it, and the reader is found again on the old firmware
  // (with the session it had).
  bool loseAndFindLink() {
    auto& tokens = drennik::ZazEvezov3_SessionTokenUtility::sharedInstance();
    // Read before the loss is reported, because handling the loss may drop the token. It is put
    // back below before the mode is switched.
    const std::string token = tokens.getCurrentSessionToken("test");
    auto& current = drennik::ZazEvezov3_MainController::sharedController();
    switch (link) {
      case ReaderLink::Ble: current.PS_onBTv4Disconnected({}, true, "test"); break;
      case ReaderLink::Accessory: current.PS_onBTv2Disconnected({}); break;
      case ReaderLink::Jack: w.jack.unplug(); break;
    }
    // Gives the loss time to be handled before the reader returns; otherwise the two events would
    // run into each other.
    w.sim.runFor(1500ms);
    if (link == ReaderLink::Jack) {
      w.jack.plug();
      w.sim.runFor(1s);
    }
    // An empty token means there was no session, so there is nothing to restore.
    if (!token.empty()) tokens.setCurrentSessionToken(token, "test");
    ctl().setDelegate(&recorder);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", commMode());
    return connected;
  }
  // The jack is the fall-through case, so a link kind added later would get mode 1 until it has a
  // branch here.
  int commMode() const { return link == ReaderLink::Ble ? 3 : link == ReaderLink::Accessory ? 2 : 1; }

  // Members are destroyed in reverse order: the responder goes before the reader it was built on,
  // and the reader before the channel world whose radio or jack it is attached to. Keep this order
  // when adding members.
  ReaderLink link;
  channel_test::ChannelWorld w;
  halvek_sim::SimHalvekReader reader;
  std::unique_ptr<DadiDar0LegacyResponder> responder;
  Recorder recorder;
  bool connected = false;
  platform::TimePoint start;
};

}  // namespace dadidar0_test
