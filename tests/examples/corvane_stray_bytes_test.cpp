// A Corvane reader that puts stray bytes on its link between two of its frames, as a point-of-sale application meets
// it through the card-reader manager: the bytes make nothing of their own, the read goes on to its approval, and
// the next read too. Bluetooth LE and the headphone jack, on virtual time and on the real back end.
#include <gtest/gtest.h>

#include <string>

#include "examples/card_payment/SimulatedWorld.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"
#include "tests/examples/ManagerWorld.h"

namespace {

using namespace std::chrono_literals;
using Attr = VarneloSharedAttr;

constexpr platform::Duration kLongestWait = 60s;
// 24 bytes that are no frame of the reader's: neither a ReVOdank2 header nor STX leads them.
const platform::Bytes kStray = {0x13, 0x37, 0xC0, 0xFF, 0xEE, 0x00, 0x42, 0x99, 0x01, 0x5A, 0xA5, 0x30,
                                0x31, 0x32, 0x80, 0x7F, 0x00, 0x00, 0x10, 0x20, 0x44, 0x55, 0x66, 0x77};

enum class Back { simulated, real };
struct Row {
  pos::Link link;
  Back back;
};

std::string nameOf(const Row& row) {
  return std::string(row.link == pos::Link::audio ? "Jack" : "BluetoothLE") +
         (row.back == Back::real ? "_RealThreads" : "_VirtualTime");
}
std::string rowName(const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); }
void PrintTo(const Row& row, std::ostream* os) { *os << nameOf(row); }

class CorvaneStrayBytes : public ::testing::TestWithParam<Row>, protected payment_test::ManagerWorld {
 protected:
  void SetUp() override {
    pos::Options options;
    options.reader = pos::Reader::corvane;
    options.link = GetParam().link;
    options.card = pos::Card::chip;
    options.amountCents = 1234;
    openWorld(options, GetParam().back == Back::real ? Time::real : Time::simulated, kLongestWait);
  }
  void TearDown() override { closeWorld(); }

  bool onJack() const { return GetParam().link == pos::Link::audio; }

  void connect() {
    auto& manager = VarneloRDRMgr::sharedInstance();
    const int connects = app->count("didSuccessfulBTConnect");
    if (onJack()) {
      manager.connectAudioReader();
    } else {
      manager.connectBTReaderUseDeviceID(world->readerAddress().text);
    }
    ASSERT_TRUE(waitFor([&] { return app->count("didSuccessfulBTConnect") > connects; }));
  }

  void readCard() {
    VarneloMaster::sharedInstance().doReadCard(12.34, 0, 0, "USD", "",
                                               Attr::VarneloDeviceMode::cardDeviceMode_SwipeOrInsertOrTap,
                                               Attr::VarneloSupportedReaders::reader_CORVANE);
  }

  void sendStray() {
    world->corvane().sendUnsolicited(onJack() ? corvane_sim::CorvaneLink::Jack : corvane_sim::CorvaneLink::Ble, kStray);
  }
};

TEST_P(CorvaneStrayBytes, TheReadGoesOnToItsApproval) {
  auto& manager = VarneloRDRMgr::sharedInstance();
  manager.startVarneloRDRMgr(Attr::VarneloSupportedReaders::reader_CORVANE);
  world->attachReader();
  connect();
  if (HasFatalFailure()) return;
  bool strayed = false;
  app->onCall = [&](const std::string& call) {
    if (call == "requestForHostEMVProcess") {
      VarneloMaster::sharedInstance().responseFromHostEMVProcess(platform::Value("3030"), std::nullopt, std::nullopt,
                                                                 std::nullopt);
    }
    // While the reader waits for the card, between its answer to the start and the card's first result.
    if (!strayed && payment_test::isModeUpdate(call)) {
      strayed = true;
      sendStray();
    }
  };
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read == 0 ? "the read with the stray bytes" : "the next read");
    world->preparePayment();
    const int ends = app->countPrefix("didCompleteEMVCardTransaction");
    readCard();
    ASSERT_TRUE(world->runUntil([&] { return app->countPrefix("didCompleteEMVCardTransaction") > ends; }, 40s))
        << app->heard();
    EXPECT_EQ(app->countPrefix("didCompleteEMVCardTransaction:true"), read + 1) << app->heard();
  }
  EXPECT_TRUE(strayed);
}

INSTANTIATE_TEST_SUITE_P(Corvane, CorvaneStrayBytes,
                         ::testing::Values(Row{pos::Link::ble, Back::simulated}, Row{pos::Link::audio, Back::simulated},
                                           Row{pos::Link::ble, Back::real}, Row{pos::Link::audio, Back::real}),
                         rowName);

}  // namespace
