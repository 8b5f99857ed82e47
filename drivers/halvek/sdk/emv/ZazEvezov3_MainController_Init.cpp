// The init handshake ("50"): its payload, its marks, and the replay of the call that waited for it.
#include <mutex>

#include "drivers/halvek/sdk/emv/ZazEvezov3_CmdTempData.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommandEnums.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "platform/Console.h"

namespace drennik {

namespace {
ZazEvezov3_CmdTempData& tmp() { return detail::ownedScratch(); }
constexpr const char* kInitFlag = "kZazEvezov3_AfterRec0x66AndSent0x50_Waiting0x51or0x5001";
}  // namespace

void ZazEvezov3_MainController::init0x50(bool isCheckAllowed, const std::string& callFrom, bool isInitSession) {
  ZAZ_ON_OWNER(init0x50(isCheckAllowed, callFrom, isInitSession));
  // A refused call returns before anything is cleared, so the temporary data of the command in
  // progress survives. With isCheckAllowed false the gate is skipped and that data is dropped.
  if (isCheckAllowed && !isAllowToSendCommand(zaz3::kCmd_Init0x50, "init0x50:callFrom:isInitSession:", nullptr)) return;
  clearTempCommandDataAndDictionary();
  // "D000" is for USB readers on the current firmware; a PP1 reader on USB takes the ordinary init.
  if (ZazEvezov3_CommModeController::sharedController().isUsbMode() && !channel().isConnectedUsbDevice_PP1()) {
    setOutCommandDictionary(zaz3::kCmd_InitUsb, isInitSession ? getInit0x50Data(true) : Bytes{});
  } else {
    setOutCommandDictionary(zaz3::kCmd_Init0x50, getInit0x50Data(false));
  }
  generateCommandBlock();
}

// Builds up to three parts in a fixed order: the three lead bytes, DF8303, DF852C. In USB mode
// with isUsbSession true only DF8303 can remain, so without a vendor token the result is empty.
// With false, as for the ordinary init, the lead bytes are there in each mode.
platform::Bytes ZazEvezov3_MainController::getInit0x50Data(bool isUsbSession) const {
  Bytes data;
  const bool usb = ZazEvezov3_CommModeController::sharedController().isUsbMode();
  if (!(usb && isUsbSession)) data = {0x10, 0x03, 0xE8};
  auto& session = ZazEvezov3_SessionTokenUtility::sharedInstance();
  if (!session.getCurrentVendorToken("getInit0x50Data").empty()) {
    // The vendor token only decides whether this item is sent; its value is the current session
    // mode. If no item comes back, it is left out and the rest still goes.
    if (auto item = getTlvData("DF8303", session.getCurrentSessionMode("getInit0x50Data"))) {
      data.insert(data.end(), item->begin(), item->end());
    }
  }
  if (!isUsbSession) {
    if (auto item = getTlvData("DF852C", std::string("00"))) data.insert(data.end(), item->begin(), item->end());
  }
  return data;
}

bool ZazEvezov3_MainController::getInit0x50Or0x5001Flag(const std::string& callFrom) const {
  ZAZ_ON_OWNER_RETURN(bool, getInit0x50Or0x5001Flag(callFrom));
  return platform::boolFor(initFlags_, kInitFlag).value_or(false);
}

void ZazEvezov3_MainController::setInit0x50Or0x5001Flag(bool value, const std::string& callFrom) {
  ZAZ_ON_OWNER(setInit0x50Or0x5001Flag(value, callFrom));
  initFlags_[kInitFlag] = value;
}

void ZazEvezov3_MainController::removeInit0x50Or0x5001Flag(const std::string& callFrom) {
  ZAZ_ON_OWNER(removeInit0x50Or0x5001Flag(callFrom));
  initFlags_.erase(kInitFlag);
}

uint64_t ZazEvezov3_MainController::currentSentCommandName() const {
  ZAZ_ON_OWNER_RETURN(uint64_t, currentSentCommandName());
  return objCmdQueue.currSentCmdName;
}

void ZazEvezov3_MainController::registerDeferrableFunction(const std::string& functionName, DeferredCall call) {
  std::lock_guard g(extensionsMutex_);
  deferrableFunctions_[functionName] = std::move(call);
}

// Returns a copy made under the lock, so the caller runs it with the lock released. An unknown
// name gives an empty call, which has to be tested before use.
ZazEvezov3_MainController::DeferredCall ZazEvezov3_MainController::deferrableFunction(
    std::string_view functionName) const {
  std::lock_guard g(extensionsMutex_);
  auto it = deferrableFunctions_.find(functionName);
  return it != deferrableFunctions_.end() ? it->second : DeferredCall{};
}

void ZazEvezov3_MainController::continuePreviousCommandAfterInit(const std::string& callFrom) {
  ZAZ_ON_OWNER(continuePreviousCommandAfterInit(callFrom));
  std::string name;
  std::optional<Dictionary> input;
  bool deviceHere = false;
  {
    auto& cache = tmp().currDeviceInfoDictionary;
    name = platform::stringFor(cache, zaz3::kWrapper_FunctionName).value_or("");
    if (name.empty()) return;
    if (tmp().currDeviceInfoType == 2) {
      tmp().currDeviceInfoType = 0;
      deviceHere = true;
    } else {
      if (const Dictionary* stored = platform::dictionaryFor(cache, "kZazEvezov3_CmdDataDictAfterInitCmd")) {
        // Copied, since the erase below removes the dictionary that stored points to.
        input = *stored;
      }
      // The deferred call and its input are used once.
      cache.erase(zaz3::kWrapper_FunctionName);
      cache.erase("kZazEvezov3_CmdDataDictAfterInitCmd");
    }
  }
  if (deviceHere) {
    performHandler("PS_onReturnDeviceHere:", {{zaz3::kWrapper_BoolStatus1, true}});
    return;
  }
  DeferredCall call;
  {
    std::lock_guard g(extensionsMutex_);
    if (auto it = deferrableFunctions_.find(name); it != deferrableFunctions_.end()) call = it->second;
  }
  // Name and input are already gone from the cache, so an unregistered name is logged and dropped,
  // not tried again after the next init.
  if (!call) {
    platform::Console::log("ERROR - API Selector Error 1");
    return;
  }
  // A colon in the name means the call takes input: "abc:" gets the stored dictionary, or null if
  // none was stored, and "abc" gets null even if one was.
  const bool takesInput = name.find(':') != std::string::npos;
  // A zero delay still posts to the current run loop, so the call starts after this method has
  // returned. The key ties it to this controller, and cancelAllCallbackSelector can drop it before
  // it runs.
  scheduleDelayed(name, 0, [this, call, takesInput, input = std::move(input)] {
    // True only while the call itself runs; work it posts for later sees false.
    isReplayingAfterInit_ = true;
    call(*this, takesInput && input ? &*input : nullptr);
    isReplayingAfterInit_ = false;
  });
}

}  // namespace drennik
