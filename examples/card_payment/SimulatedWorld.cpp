#include "SimulatedWorld.h"

#include <chrono>

namespace pos {

namespace {
constexpr const char* kAccessorySerial = "SIM0001";
}

SimulatedWorld::SimulatedWorld(const Options& options, bool realGateway)
    : options_(options),
      sim_(options.seed),
      radio_(std::make_unique<platform::sim::Radio>()),
      jack_(std::make_unique<platform::sim::HeadphoneJack>()),
      halvek_(std::make_unique<halvek_sim::SimHalvekPaymentReader>()) {
  using namespace std::chrono;
  // A fixed wall clock keeps terminal times and receipts the same from run to run.
  sim_.setWallTime(sys_days(year(2026) / month(12) / day(12)) + hours(9) + minutes(30));
  halvek_->presentCard(options.card == Card::tap ? halvek_sim::PresentedCard::tap : halvek_sim::PresentedCard::chip);
  if (!realGateway) {
    gateway_ = std::make_unique<toolgateway::GatewaySimulator>();
    gateway_->addLogin(kUser, kPassword, kSessionKey);
    gateway_->requireCredentials(true);
    gateway_->start();
  }
}

SimulatedWorld::~SimulatedWorld() {
  if (gateway_) gateway_->stop();
  sim_.runFor(std::chrono::seconds(1));
  halvek_.reset();
  jack_.reset();
  radio_.reset();
}

std::string SimulatedWorld::readerName() const {
  return options_.link == Link::accessory ? kAccessorySerial : halvek_sim::ReaderBleOptions{}.name;
}

void SimulatedWorld::attachReader() {
  switch (options_.link) {
    case Link::ble:
      halvek_->reader().attachBle(*radio_);
      break;
    case Link::accessory: {
      halvek_sim::ReaderAccessoryOptions a;
      a.serialNumber = kAccessorySerial;
      a.protocolStrings = {"com.halvek.reader.protocol"};
      halvek_->reader().attachAccessory(a);
      break;
    }
    case Link::audio: {
      halvek_sim::ReaderJackOptions j;
      j.framing = halvek_sim::ReaderFraming::C11;
      j.commandRate = 3000;  // the phone talks to a reader it has not heard yet at 3 kHz
      jack_->plug();
      halvek_->reader().attachJack(*jack_, j);
      sim_.runFor(std::chrono::seconds(1));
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
}

void SimulatedWorld::declineSales() {
  if (!gateway_) return;
  gateway_->script("POST", "/txns",
                   testsupport::ScriptedReply::json(
                       402, toolgateway::GatewaySimulator::errorEnvelope("Transaction declined by the issuer", 402)));
}

}  // namespace pos
