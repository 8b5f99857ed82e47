#pragma once
// The world the example pays in: virtual time, the simulated radio and headphone jack with a simulated HALVEK or
// Corvane reader on the chosen link, and (unless a real gateway is named) the simulated gateway on loopback HTTPS.
// As on a phone, a Bluetooth central the stacks make learns the radio's state half a second later.
// These are test peers, not part of the libraries an application ships.
//
// With Time::real the same world runs on the real back end instead: real threads and the steady clock, no
// Simulation. The radio's and readers' timings are shortened so that a payment over Bluetooth LE takes about a
// second, mostly the SDKs' own pauses (the jack's modem runs at its own pace, several seconds a payment); the
// caller's thread is the main thread and runUntil() spins the main queue on it.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Options.h"
#include "PointOfSale.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/sim/Simulation.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTestCard.h"
#include "tools/corvane/SimCorvaneTransactions.h"
#include "tools/gateway/GatewaySimulator.h"
#include "tools/halvek/SimHalvekPaymentReader.h"

namespace pos {

class SimulatedWorld {
 public:
  // The simulated gateway's user, password and merchant.
  static constexpr const char* kUser = "pos-demo";
  static constexpr const char* kPassword = "demo-secret";
  static constexpr const char* kSessionKey = "SK-POS-DEMO";
  static constexpr const char* kMerchant = "M-DEMO-0001";

  enum class Time { simulated, real };

  // The simulated gateway's host and credentials, as an application configures them.
  static PointOfSale::Gateway gatewaySettings();

  // realGateway: only the reader is simulated.
  SimulatedWorld(const Options& options, bool realGateway, Time time = Time::simulated);
  ~SimulatedWorld();
  SimulatedWorld(const SimulatedWorld&) = delete;
  SimulatedWorld& operator=(const SimulatedWorld&) = delete;

  // The simulation (Time::simulated only).
  platform::sim::Simulation& sim() { return *sim_; }
  // Runs main-queue work on this thread until pred() holds or `limit` of (virtual or real) time has passed;
  // returns pred().
  bool runUntil(const std::function<bool()>& pred, platform::Duration limit);
  void runFor(platform::Duration d);
  // The phone's Bluetooth radio, which every Bluetooth LE reader of this world is on, and its headphone jack (tests
  // switch Bluetooth off and on, add readers or add noise to the line).
  platform::sim::Radio& radio() { return *radio_; }
  platform::sim::HeadphoneJack& jack() { return *jack_; }
  halvek_sim::SimHalvekPaymentReader& halvek() { return *halvek_; }
  corvane_sim::SimCorvaneReader& corvane() { return *corvane_; }
  corvane_sim::SimCorvaneTestCard& corvaneCard() { return corvaneCard_; }
  // The KSN of the Corvane reader's last read.
  const platform::Bytes& corvaneKsn() const { return corvaneKsn_; }
  toolgateway::GatewaySimulator* gateway() { return gateway_.get(); }
  // What the application connects to on a Bluetooth link: the reader's name or serial number, or (byDeviceId) the
  // identifier of its Bluetooth LE peripheral.
  struct ReaderAddress {
    std::string text;
    bool byDeviceId = false;
  };
  ReaderAddress readerAddress() const;
  // Puts the reader on its link (the jack is plugged in with it).
  void attachReader();
  // The phone's other reader from now on (a second reader on the counter): what follows (attaching, addressing,
  // payments) is that reader's, on that link. It is put on its link the first time. The readers already attached
  // stay where they are.
  void useReader(Reader reader, Link link);
  // The other reader a phone with `reader` on `link` has on its counter: the HALVEK reader on Bluetooth LE, or (for
  // that one) the HALVEK reader on the jack.
  static std::pair<Reader, Link> otherReaderFor(Reader reader, Link link);
  Reader reader() const { return options_.reader; }
  Link link() const { return options_.link; }
  // The reader gets ready for the next card read (the card the options name, for the amount).
  void preparePayment();
  // The card the following payments present (a day of sales changes cards between sales).
  void useCard(Card card);
  // The reader's link goes away during a sale: the jack pulled out, or (Bluetooth, accessory) nothing; the
  // application hangs the reader up itself. replugJack() puts the jack back.
  void unplugJack();
  void replugJack();
  // The Corvane reader plays the same card once more, to the next read started: the card stays where it is.
  void presentCardAgain();
  // The host declines every sale from now on.
  void declineSales();

 private:
  Options options_;
  std::set<std::pair<Reader, Link>> attached_;
  std::unique_ptr<platform::sim::Simulation> sim_;  // null on the real back end
  std::unique_ptr<platform::sim::Radio> radio_;
  std::unique_ptr<platform::sim::HeadphoneJack> jack_;
  std::unique_ptr<halvek_sim::SimHalvekPaymentReader> halvek_;
  std::unique_ptr<corvane_sim::SimCorvaneReader> corvane_;
  corvane_sim::SimCorvaneTestCard corvaneCard_;
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> corvaneScript_;
  platform::Bytes corvaneKsn_;
  std::unique_ptr<toolgateway::GatewaySimulator> gateway_;
};

}  // namespace pos
