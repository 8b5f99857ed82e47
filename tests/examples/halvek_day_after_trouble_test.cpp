// A HALVEK Bluetooth LE reader's trouble early in an application's day must not reach a later reader in the same
// process, on the real back end throughout: a link lost at the card wait, Bluetooth switched off and on mid-read,
// or a read replaced while the host's answer was handed back; then the world ends, a new one begins (a new reader
// object on a new radio) and its sale must end approved. Each row is one trouble followed by the later sale; the
// rows run one after another in this process, as an application's day does. A second table gives the later reader
// a trouble of its own (its link lost at the online request) before its sale.
#include <gtest/gtest.h>

#include <string>

#include "tests/examples/HalvekBleTroubles.h"

namespace {

using namespace payment_test;

class HalvekDayAfterTrouble : public ::testing::TestWithParam<Trouble>, protected HalvekBleTroubles {
 protected:
  void TearDown() override {
    if (world) closeWorld();
  }
};

TEST_P(HalvekDayAfterTrouble, ALaterReadersSaleEndsApproved) {
  open();
  ASSERT_TRUE(connect()) << app->heard();
  ASSERT_NO_FATAL_FAILURE(trouble(GetParam()));
  closeWorld();

  open();
  ASSERT_TRUE(connect()) << app->heard();
  sellApproved();
}

// One reader's trouble, reconnected, then a later reader's link lost at the online request, reconnected: the later
// reader's next sale ends approved (each half alone does).
TEST_P(HalvekDayAfterTrouble, ALaterReadersOwnTroubleThenItsSaleEndsApproved) {
  open();
  ASSERT_TRUE(connect()) << app->heard();
  ASSERT_NO_FATAL_FAILURE(trouble(GetParam()));
  ASSERT_TRUE(reconnect()) << app->heard();
  closeWorld();

  open();
  ASSERT_TRUE(connect()) << app->heard();
  ASSERT_NO_FATAL_FAILURE(trouble(Trouble::linkLostAtOnlineRequest));
  ASSERT_TRUE(reconnect()) << app->heard();
  sellApproved();
}

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekDayAfterTrouble, ::testing::ValuesIn(kTroubles),
                         [](const ::testing::TestParamInfo<Trouble>& info) { return std::string(name(info.param)); });

}  // namespace
