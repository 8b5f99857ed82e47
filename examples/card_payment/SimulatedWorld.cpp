#include "SimulatedWorld.h"

#include <algorithm>
#include <chrono>

#include "platform/audio/AudioSession.h"
#include "platform/core/RunLoop.h"

namespace pos {

namespace {
constexpr const char* kAccessorySerial = "SIM0001";
// Corvane readers: the VU3300 (type 8) reads chip cards and is asked for by its Bluetooth identifier; the
// all-interfaces reader (type 16) also reads stripes and is found by its name.
constexpr int kCorvaneChipReader = 8;
constexpr int kCorvaneAllInterfacesReader = 16;
constexpr const char* kCorvaneAllInterfacesName = "470Q SIM";
// Final results of the Corvane reader's EMV completion: approved, declined.
constexpr uint16_t kCorvaneApproved = 0x0000;
constexpr uint16_t kCorvaneDeclined = 0x0001;

// As on a phone, a Bluetooth central made by a reader SDK knows nothing of the radio for a moment: an application
// that connects right after start asks before the central is powered on.
constexpr platform::Duration kCentralPowerUp = std::chrono::milliseconds(500);
constexpr platform::sim::Radio::Timing kVirtualTimeRadio{std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                                                         std::chrono::milliseconds(30), std::chrono::milliseconds(15),
                                                         kCentralPowerUp};
// Real time: a fast radio and prompt readers, so that waiting costs little; the readers still answer in order.
constexpr platform::sim::Radio::Timing kRealTimeRadio{std::chrono::milliseconds(2), std::chrono::milliseconds(20),
                                                      std::chrono::milliseconds(5), std::chrono::milliseconds(2),
                                                      kCentralPowerUp};
constexpr platform::Duration kRealTimeReply = std::chrono::milliseconds(2);
constexpr std::chrono::milliseconds kRealTimeCardRead{100};
// Real time: how often runUntil looks at its condition while the main queue is idle.
constexpr platform::Duration kRealTimePoll = std::chrono::milliseconds(2);
}  // namespace

PointOfSale::Gateway SimulatedWorld::gatewaySettings() {
  PointOfSale::Gateway g;
  g.host = toolgateway::GatewaySimulator::kHostName;
  g.user = kUser;
  g.password = kPassword;
  g.merchant = kMerchant;
  return g;
}

SimulatedWorld::SimulatedWorld(const Options& options, bool realGateway, Time time)
    : options_(options),
      sim_(time == Time::simulated ? std::make_unique<platform::sim::Simulation>(options.seed) : nullptr),
      radio_(std::make_unique<platform::sim::Radio>(sim_ ? kVirtualTimeRadio : kRealTimeRadio)),
      jack_(std::make_unique<platform::sim::HeadphoneJack>()),
      halvek_(std::make_unique<halvek_sim::SimHalvekPaymentReader>()),
      corvane_(std::make_unique<corvane_sim::SimCorvaneReader>()) {
  using namespace std::chrono;
  if (sim_) {
    // Nothing here replays the scheduling trace, and with --repeat it would grow by megabytes.
    sim_->setTraceLimit(0);
    // A fixed wall clock keeps terminal times and receipts the same from run to run.
    sim_->setWallTime(sys_days(year(2026) / month(12) / day(12)) + hours(9) + minutes(30));
  } else {
    halvek_->reader().setReplyDelay(kRealTimeReply);
    halvek_->reader().setChunkInterval(kRealTimeReply);
    halvek_->setReadTime(kRealTimeCardRead);
    corvane_->setReplyDelay(kRealTimeReply);
  }
  useCard(options.card);
  if (!realGateway) {
    gateway_ = std::make_unique<toolgateway::GatewaySimulator>();
    gateway_->addLogin(kUser, kPassword, kSessionKey);
    gateway_->requireCredentials(true);
    gateway_->start();
  }
}

SimulatedWorld::~SimulatedWorld() {
  if (gateway_) gateway_->stop();
  runFor(sim_ ? std::chrono::seconds(1) : std::chrono::milliseconds(100));
  corvaneScript_.reset();
  corvane_.reset();
  halvek_.reset();
  jack_.reset();
  radio_.reset();
}

SimulatedWorld::ReaderAddress SimulatedWorld::readerAddress() const {
  if (options_.reader == Reader::corvane) {
    if (options_.card == Card::swipe) return {kCorvaneAllInterfacesName, false};
    return {corvane_->blePeripheral() ? corvane_->blePeripheral()->identifier().fullString() : "", true};
  }
  return {options_.link == Link::accessory ? kAccessorySerial : halvek_sim::ReaderBleOptions{}.name, false};
}

std::pair<Reader, Link> SimulatedWorld::otherReaderFor(Reader reader, Link link) {
  if (reader == Reader::halvek && link == Link::ble) return {Reader::halvek, Link::audio};
  return {Reader::halvek, Link::ble};
}

void SimulatedWorld::useReader(Reader reader, Link link) {
  options_.reader = reader;
  options_.link = link;
  if (attached_.count({reader, link}) == 0) attachReader();
}

void SimulatedWorld::attachReader() {
  attached_.insert({options_.reader, options_.link});
  if (options_.reader == Reader::corvane) {
    if (options_.link == Link::audio) {
      // The RezIdo reader is powered from the phone's output: the volume goes all the way up, as its users are told.
      platform::audio::AudioSession::sharedInstance().setSystemVolume(1.0f);
      corvane_->attachJack(*jack_);
      jack_->plug();
      runFor(std::chrono::seconds(1));
      return;
    }
    corvane_->attachBle(*radio_, options_.card == Card::swipe ? kCorvaneAllInterfacesReader : kCorvaneChipReader);
    return;
  }
  switch (options_.link) {
    case Link::ble:
      halvek_->reader().attachBle(*radio_);
      break;
    case Link::accessory: {
      halvek_sim::ReaderAccessoryOptions a;
      a.serialNumber = kAccessorySerial;
      a.protocolStrings = {"com.halvek.reader.protocol"};
      // A current reader answers in C11 frames on the accessory as on Bluetooth LE (only the init goes stuffed).
      a.framing = halvek_sim::ReaderFraming::C11;
      halvek_->reader().attachAccessory(a);
      break;
    }
    case Link::audio: {
      halvek_sim::ReaderJackOptions j;
      j.framing = halvek_sim::ReaderFraming::C11;
      j.commandRate = 3000;  // the phone talks to a reader it has not heard yet at 3 kHz
      jack_->plug();
      halvek_->reader().attachJack(*jack_, j);
      runFor(std::chrono::seconds(1));
      break;
    }
  }
}

void SimulatedWorld::preparePayment() {
  // Long runs keep the peers' logs from growing: the gateway forgets what it was sent, the reader its commands.
  if (gateway_) {
    gateway_->clearRequests();
    gateway_->clearRecords("/txns");
  }
  halvek_->forgetHistory();
  if (options_.reader != Reader::corvane) return;
  // The Corvane reader plays the whole card read from its script: the card, its online request, the final result.
  corvane_->clearRequests();
  corvaneScript_ = corvane_sim::SimCorvaneTransactionScript::install(
      *corvane_, options_.link == Link::audio ? corvane_sim::CorvaneLink::Jack : corvane_sim::CorvaneLink::Ble);
  presentCardAgain();
}

void SimulatedWorld::useCard(Card card) {
  options_.card = card;
  halvek_->presentCard(card == Card::tap     ? halvek_sim::PresentedCard::tap
                       : card == Card::swipe ? halvek_sim::PresentedCard::swipe
                                             : halvek_sim::PresentedCard::chip);
}

void SimulatedWorld::unplugJack() { jack_->unplug(); }

void SimulatedWorld::replugJack() {
  jack_->plug();
  runFor(std::chrono::seconds(1));
}

void SimulatedWorld::presentCardAgain() {
  if (options_.reader != Reader::corvane || !corvaneScript_) return;
  const uint16_t final = options_.decline ? kCorvaneDeclined : kCorvaneApproved;
  const auto amount = static_cast<uint64_t>(options_.amountCents);
  switch (options_.card) {
    case Card::chip:
      corvaneKsn_ = corvaneCard_.playChip(*corvaneScript_, amount, final);
      break;
    case Card::tap:
      corvaneKsn_ = corvaneCard_.playTap(*corvaneScript_, amount, final);
      break;
    case Card::swipe:
      corvaneKsn_ = corvaneCard_.playSwipe(*corvaneScript_);
      break;
  }
}

bool SimulatedWorld::runUntil(const std::function<bool()>& pred, platform::Duration limit) {
  if (sim_) return sim_->runUntil(pred, limit);
  const platform::TimePoint deadline = platform::now() + limit;
  while (!pred()) {
    const platform::TimePoint now = platform::now();
    if (now >= deadline) return false;
    // Work done on the readers' and SDKs' threads changes what pred() sees without a post here: look again soon.
    platform::RunLoop::main().runOnce(std::min(deadline, now + kRealTimePoll));
  }
  return true;
}

void SimulatedWorld::runFor(platform::Duration d) {
  if (sim_) {
    sim_->runFor(d);
    return;
  }
  platform::RunLoop::main().runFor(d);
}

void SimulatedWorld::declineSales() {
  if (!gateway_) return;
  gateway_->script("POST", "/txns",
                   testsupport::ScriptedReply::json(
                       402, toolgateway::GatewaySimulator::errorEnvelope("Transaction declined by the issuer", 402)));
}

}  // namespace pos
