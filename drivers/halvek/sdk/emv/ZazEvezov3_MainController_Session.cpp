// Session mode on the controller: starting a session with a vendor token, resetting it, the mark of an init that
// a session start asked for, and the session part of the init reply.
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "drivers/halvek/sdk/emv/detail/ZazEvezov3_Owner.h"
#include "platform/Hex.h"

namespace drennik {

namespace {
// Key of the mark in initFlags_ that ties an init to a session start. initSession sets it;
// resetSession or a removing isRequestingSessionToken erases it, and a missing entry reads as
// false.
constexpr const char* kRequestingSessionToken = "kZazEvezov3_init0x51_isRequestingSessionToken";
constexpr const char* kMsg_InvalidVendorTokenLength = "Invalid vendorToken length.";
constexpr const char* kMsg_InvalidVendorTokenFormat = "Invalid vendorToken (S02)";

ZazEvezov3_SessionTokenUtility& session() { return ZazEvezov3_SessionTokenUtility::sharedInstance(); }
}  // namespace

// Both refusals below come before the reset, so a bad token leaves the current session and its
// stored token as they were.
void ZazEvezov3_MainController::initSession(const std::string& vendorToken) {
  ZAZ_ON_OWNER(initSession(vendorToken));
  using U = ZazEvezov3_SessionTokenUtility;
  // Two hexadecimal digits make one byte, so an odd count such as "A1B" cannot be a whole token.
  if (vendorToken.empty() || vendorToken.size() % 2 != 0) {
    scheduleHandler("PS_onSessionError:", U::sessionResult(U::kSession_InvalidVendorToken, kMsg_InvalidVendorTokenLength));
    return;
  }
  // A token that is not hexadecimal could never derive a session: refuse it before anything is sent.
  if (!platform::isHexText(vendorToken)) {
    scheduleHandler("PS_onSessionError:", U::sessionResult(U::kSession_InvalidVendorToken, kMsg_InvalidVendorTokenFormat));
    return;
  }
  // Clearing comes before the new mode and token are stored, so it cannot touch them. The mark
  // must be set before init0x50, because decodeInitResult_Session looks for it when the reply is
  // decoded.
  resetZazEvezovController(false);
  session().clearSessionTokenData("initSession:");
  session().setCurrentSessionMode(U::kSupportedMode, "initSession:");
  session().setCurrentVendorToken(vendorToken, "initSession:");
  initFlags_[kRequestingSessionToken] = true;
  init0x50(true, "initSession:", true);
}

void ZazEvezov3_MainController::resetSession(bool isTriggerCallback) {
  ZAZ_ON_OWNER(resetSession(isTriggerCallback));
  // An init reply decoded after this finds no mark and raises no session callback from
  // decodeInitResult_Session.
  initFlags_.erase(kRequestingSessionToken);
  session().clearSessionTokenData("resetSession:");
  if (isTriggerCallback) performHandler("PS_onSessionReset:", {});
}

bool ZazEvezov3_MainController::isSessionInitialized() const { return session().isSessionInitialized(); }

bool ZazEvezov3_MainController::isRequestingSessionToken(bool isRemove, const std::string& callFrom) {
  ZAZ_ON_OWNER_RETURN(bool, isRequestingSessionToken(isRemove, callFrom));
  // Read before the erase: with isRemove the first caller gets true and the next one false.
  const bool requesting = platform::boolFor(initFlags_, kRequestingSessionToken).value_or(false);
  if (isRemove) initFlags_.erase(kRequestingSessionToken);
  return requesting;
}

void ZazEvezov3_MainController::triggerCallback_onSessionError(const Dictionary& result) {
  // With an unknown comm mode the error is dropped without a callback.
  if (ZazEvezov3_CommModeController::sharedController().isUnknownMode()) return;
  performHandler("PS_onSessionError:", result);
}

bool ZazEvezov3_MainController::decodeInitResult_Session(const Dictionary& tlv) {
  // The mark is consumed before the vendor token check, so a reply that leaves early cannot make a
  // later init look like a session start.
  const bool requesting = isRequestingSessionToken(true, "Decode 0x5001");
  if (session().getCurrentVendorToken("decodeTlvCommandFormat:").empty()) return false;
  const auto result = session().handleSessionTokenTlvDict_AllCmdFormat(tlv);
  if (!result) return true;  // deferred: the session module reports it
  // The session data has been processed by now, but an init that initSession did not ask for
  // raises no callback.
  if (!requesting) return false;
  // A missing errorMessage and an empty one both count as success.
  if (!platform::stringFor(*result, "errorMessage").value_or("").empty()) {
    scheduleHandler("PS_onSessionError:", *result);
  } else {
    scheduleHandler("PS_onSessionInitialized:", {});
  }
  return true;
}

}  // namespace drennik
