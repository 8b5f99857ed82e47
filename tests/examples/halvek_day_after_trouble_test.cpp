// A HALVEK Bluetooth LE reader's trouble early in an application's day must not reach a later reader in the same
// process, on the real back end throughout: a link lost at the card wait, Bluetooth switched off and on mid-read,
// or a read replaced while the host's answer was handed back; then the world ends, a new one begins (a new reader
// object on a new radio) and its sale must end approved. Each row is one trouble followed by the later sale; the
// rows run one after another in this process, as an application's day does.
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

INSTANTIATE_TEST_SUITE_P(Halvek, HalvekDayAfterTrouble, ::testing::ValuesIn(kTroubles),
                         [](const ::testing::TestParamInfo<Trouble>& info) { return std::string(name(info.param)); });

}  // namespace
