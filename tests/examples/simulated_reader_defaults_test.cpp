// The simulated readers as an application's own tests set them up from their headers: every setting left at its
// default, the reader attached on one link, the phone's audio session as fresh. The application (the example's
// point of sale, through the card-reader manager and the gateway client) connects and takes a chip payment that
// the simulated gateway approves, on virtual time.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "examples/card_payment/PointOfSale.h"
#include "platform/audio/sim/HeadphoneJack.h"
#include "platform/ble/sim/Radio.h"
#include "platform/sim/Simulation.h"
#include "tests/examples/PaymentStacks.h"
#include "tools/corvane/SimCorvaneReader.h"
#include "tools/corvane/SimCorvaneTestCard.h"
#include "tools/corvane/SimCorvaneTransactions.h"
#include "tools/gateway/GatewaySimulator.h"
#include "tools/halvek/SimHalvekPaymentReader.h"

namespace {

using namespace std::chrono_literals;

// The same user and password go to the simulated gateway in SetUp and to the application in the
// test, and the gateway is told to require credentials, so the two sides must stay equal for the
// login to succeed.
constexpr const char* kUser = "kiosk";
constexpr const char* kPassword = "kiosk-secret";
constexpr const char* kMerchant = "M-KIOSK";
// One amount feeds the application's options and the Corvane card script. The receipt check spells
// it out as text, 1234 cents becoming "12.34", so change both together.
constexpr int64_t kAmountCents = 1234;
constexpr uint16_t kCorvaneApproved = 0x0000;

struct Case {
  pos::Reader reader;
  pos::Link link;
};

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique, so both nameOf results must keep to that.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return pos::nameOf(info.param.reader) + "_" + pos::nameOf(info.param.link);
}

class SimulatedReaderDefaults : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    payment_test::openFreshStacks();
    gateway_.addLogin(kUser, kPassword, "SK-KIOSK");
    gateway_.requireCredentials(true);
    gateway_.start();
  }

  // Runs before the fixture's members are destroyed, so the gateway, readers and simulation still
  // exist while the virtual second passes, and the stacks close only after it.
  void TearDown() override {
    gateway_.stop();
    payment_test::disarmHalvekController();
    sim_.runFor(1s);
    payment_test::closeFreshStacks();
  }

  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return sim_.runUntil(pred, limit);
  }

  // Declared first, so it is constructed before the radio, jack, readers and gateway and destroyed
  // after them.
  platform::sim::Simulation sim_{3};
  platform::sim::Radio radio_;
  platform::sim::HeadphoneJack jack_;
  halvek_sim::SimHalvekPaymentReader halvek_;
  corvane_sim::SimCorvaneReader corvane_;
  toolgateway::GatewaySimulator gateway_;
};

TEST_P(SimulatedReaderDefaults, ConnectsAndTakesAnApprovedPayment) {
  const Case c = GetParam();
  pos::Options options;
  options.reader = c.reader;
  options.link = c.link;
  options.amountCents = kAmountCents;
  options.quiet = true;

  // What the application connects to: the reader's advertised name or serial number, or (the Corvane chip
  // reader) its Bluetooth identifier.
  std::string address;
  bool byDeviceId = false;
  // Stays null for Halvek, whose card is presented on the reader itself. The Corvane branches fill
  // it, and it is held to the end of the test.
  std::shared_ptr<corvane_sim::SimCorvaneTransactionScript> script;
  if (c.reader == pos::Reader::halvek) {
    halvek_.presentCard(halvek_sim::PresentedCard::chip);
    switch (c.link) {
      case pos::Link::ble:
        halvek_.reader().attachBle(radio_);
        address = halvek_sim::ReaderBleOptions{}.name;
        break;
      case pos::Link::accessory:
        halvek_.reader().attachAccessory();
        address = halvek_sim::ReaderAccessoryOptions{}.serialNumber;
        break;
      case pos::Link::audio:
        jack_.plug();
        halvek_.reader().attachJack(jack_);
        break;
    }
  } else if (c.link == pos::Link::audio) {
    corvane_.attachJack(jack_);
    jack_.plug();
    script = corvane_sim::SimCorvaneTransactionScript::install(corvane_, corvane_sim::CorvaneLink::Jack);
  } else {
    // The identifier comes from what attachBle returns, so the reader must be attached before
    // there is an address to connect to.
    address = corvane_.attachBle(radio_)->identifier().fullString();
    byDeviceId = true;
    script = corvane_sim::SimCorvaneTransactionScript::install(corvane_);
  }
  corvane_sim::SimCorvaneTestCard card;
  if (script) (void)card.playChip(*script, kAmountCents, kCorvaneApproved);
  sim_.runFor(1s);

  pos::PointOfSale::Gateway gateway{toolgateway::GatewaySimulator::kHostName, kUser, kPassword, std::nullopt,
                                    kMerchant};
  // Virtual time moves only when the simulation is run, so the application is handed this function
  // to wait with. It captures the fixture, which outlives the local app.
  pos::PointOfSale app(options, gateway,
                       [this](const std::function<bool()>& p, std::chrono::milliseconds limit) {
                         return runUntil(p, limit);
                       });
  app.start();
  const auto connectError = app.connect(address, byDeviceId);
  // A failed assertion returns from the test here, so login and payment are not tried without a
  // reader.
  ASSERT_FALSE(connectError.has_value()) << *connectError;
  ASSERT_FALSE(app.logIn().has_value());
  const pos::Outcome outcome = app.pay();
  EXPECT_EQ(outcome.kind, pos::Outcome::Kind::approved) << outcome.reason;
  // Must be an ASSERT, since the next line dereferences the receipt.
  ASSERT_TRUE(outcome.receipt.has_value());
  EXPECT_EQ(outcome.receipt->amount, "12.34");
  app.disconnect();
}

// Corvane has no accessory case: the test sends every Corvane link other than audio down the
// Bluetooth branch, so such a case would attach over Bluetooth while the options ask for
// accessory.
INSTANTIATE_TEST_SUITE_P(EveryLink, SimulatedReaderDefaults,
                         ::testing::Values(Case{pos::Reader::halvek, pos::Link::ble},
                                           Case{pos::Reader::halvek, pos::Link::accessory},
                                           Case{pos::Reader::halvek, pos::Link::audio},
                                           Case{pos::Reader::corvane, pos::Link::ble},
                                           Case{pos::Reader::corvane, pos::Link::audio}),
                         caseName);

}  // namespace
