#pragma once
// Puts the card-reader manager, the gateway client and both reader stacks back as a fresh process has them, so one
// process can hold one payment world after another.
#include <string>

#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSession.h"
#include "reader_manager/VarneloMaster.h"
#include "reader_manager/VarneloRDRMgr.h"

namespace payment_test {

inline void resetCorvaneStack() {
  morvask::DUV_Device::bypassOutput(false);
  morvask::DUV_Device::resetForTesting();
  morvask::RezIdo::resetForTesting();
  morvask::DUV_VU3300::resetForTesting();
  morvask::setCRVNFacadeForTesting(nullptr);
  morvask::DeviceControllerCRVN::resetForTesting();
  morvask::TransactionControllerCRVN::resetForTesting();
}

// The HALVEK SDK's controller outlives a test: nothing of that test may still be armed on its threads.
inline void disarmHalvekController() {
  auto& controller = drennik::ZazEvezov3_MainController::sharedController();
  controller.setDelegate(nullptr);
  controller.cancelAllCallbackSelector();
  controller.stopTimerInAllThread();
}

inline void resetStacks() {
  VarneloMaster::sharedInstance().resetForTesting();
  VarneloRDRMgr::sharedInstance().resetForTesting();
  TelvoraRDRTransMgr::sharedInstance().resetForTesting();
  TelvoraGlobals::sharedInstance().resetForTesting();
  drennik::DeviceControllerHALVEK::resetForTesting();
  drennik::TransactionControllerHALVEK::resetForTesting();
  drennik::HVDeviceController::resetForTesting();
  resetCorvaneStack();
  platform::UserDefaults::standard().resetForTesting();
}

// Before a test that builds its own simulated world: quiet logs, fresh stacks and audio session, and the HALVEK
// SDK's threads and controller ready to start on the new world's back end.
inline void openFreshStacks() {
  platform::Console::setSink([](const std::string&) {});
  resetStacks();
  platform::audio::AudioSession::sharedInstance().resetForTesting();
  drennik::CH3_GenericChannelController::resetForTesting();
  drennik::ZazEvezov3_MainController::resetForTesting();
}

// After it, once its world has run down: the stacks, the SDK's threads and the audio session as a fresh process has
// them, and the logs back on.
inline void closeFreshStacks() {
  resetStacks();
  drennik::CH3_GenericChannelController::tearDownForTesting();
  platform::audio::AudioSession::sharedInstance().resetForTesting();
  platform::Console::setSink(nullptr);
}

}  // namespace payment_test
