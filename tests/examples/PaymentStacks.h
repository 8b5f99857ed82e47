#pragma once
// Puts the card-reader manager, the gateway client and both reader stacks back as a fresh process has them, so one
// process can hold one payment world after another.
#include "drivers/corvane/adapter/CRVNFacadeSource.h"
#include "drivers/corvane/adapter/DeviceControllerCRVN.h"
#include "drivers/corvane/adapter/TransactionControllerCRVN.h"
#include "drivers/corvane/sdk/DUV_VU3300.h"
#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/rezido/RezIdo.h"
#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "gateway_client/core/TelvoraGlobals.h"
#include "gateway_client/core/TelvoraRDRTransMgr.h"
#include "platform/UserDefaults.h"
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

}  // namespace payment_test
