// The DadiDar0 controller reporting to the current controller's legacy callbacks, as after the switch: its
// results reach the facade as the current protocol's generic callbacks.
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyCallbacks.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_LegacyControllerPort.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tests/drivers/halvek/sdk/legacy/dadidar0/DadiDar0World.h"

namespace dadidar0_test {
namespace {

using drennik::ZazEvezov3_LegacyCallbacks;
using drennik::ZazEvezov3_MainController;

TEST(DadiDar0Callbacks, GenerationThreeIsBoundAndReportsThroughTheLegacyCallbacks) {
  DadiDar0World world;
  ASSERT_TRUE(world.connected);
  // The legacy port hands generation 3 to this controller.
  ASSERT_EQ(drennik::ZazEvezov3_LegacyControllerPort::shared().controllerFor(3).get(),
            static_cast<drennik::ZazEvezov3_LegacyController*>(&ctl()));
  zaz_test::Recorder facade;
  ZazEvezov3_MainController::sharedController().setDelegate(&facade);
  drennik::ZazEvezov3_LegacyControllerPort::shared().controllerFor(3)->setDelegate(
      static_cast<drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate*>(&ZazEvezov3_LegacyCallbacks::shared()));

  world.responder->setAnswer(0x7A, Answer{0x00, {Frame{0x7B, {0x01, 0x01, 0x06}}}});
  drennik::ZazEvezov3_LegacyControllerPort::shared().controllerFor(3)->checkCard(Dictionary{});
  ASSERT_TRUE(world.runUntil([&] { return !facade.named("PS_onReturnCheckCardResult:").empty(); }));
  EXPECT_EQ(platform::integerFor(facade.named("PS_onReturnCheckCardResult:")[0], "kZazEvezov3_Wrapper_EnumValue1"), 44);

  world.send({Frame{0x11, {0x01}}});
  world.runFor(1s);
  const auto results = facade.named("PS_onReturnTransactionResult:");
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(platform::integerFor(results[0], "kZazEvezov3_Wrapper_EnumValue1"), 88);
  ZazEvezov3_MainController::sharedController().setDelegate(nullptr);
}

}  // namespace
}  // namespace dadidar0_test
