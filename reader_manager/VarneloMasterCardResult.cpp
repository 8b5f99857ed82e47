// The card result: how the card was presented and, for a swiped card, the whole magnetic-stripe handling.
#include <mutex>

#include "platform/Console.h"
#include "reader_manager/VarneloCardBrand.h"
#include "reader_manager/VarneloCardData.h"
#include "reader_manager/VarneloMaster.h"

using platform::Console;
using Attr = VarneloSharedAttr;

// Records how a card was presented as posEntryMode in gatewayDict and, for a swipe, also builds
// the payment. The result goes through onMain with the read id taken at the driver's call, and
// stepOf drops it when that read is no longer in the started phase. Insert, tap and manual entry
// only set the mode and leave the read going. A swipe goes to handleSwipedCard, where endRead
// closes the read with tellSwipedCard as its notice. gatewayDict is shared state, touched here
// only under mutex_, with the lock released before a delegate or driver is called.
void VarneloMaster::didReturnCardResult(int64_t cardResult, const std::optional<platform::Dictionary>& cardData) {
  onMain([this, cardResult, cardData, id = currentRead()] {
    if (!stepOf(id, ReadPhase::started, ReadPhase::started)) {
      Console::log("\n Card result of no card read under way - dropped");
      return;
    }
    using Result = Attr::VarneloHALVEKCheckCardResult;
    const auto result = Attr::VarneloHALVEKCheckCardResultFromRaw(cardResult);
    // A raw value outside the enum is logged and dropped: the read goes on and posEntryMode keeps
    // what it held.
    if (!result) {
      Console::log("\n Entry Mode: UNKNOWN CARD RESULT " + std::to_string(cardResult));
      return;
    }
    auto setEntryMode = [this](Attr::readerEntryMode mode) {
      std::lock_guard lock(mutex_);
      gatewayDict["posEntryMode"] = Attr::rawValue(mode);
    };
    switch (*result) {
      case Result::devCheckCardResult_InsertedCard:
        setEntryMode(Attr::readerEntryMode::read_EMV_ChipCard);
        Console::log("\n Entry Mode: INSERTED CARD");
        break;
      case Result::devCheckCardResult_TapCardDetected:
        setEntryMode(Attr::readerEntryMode::read_Contactless_EMV);
        Console::log("\n Entry Mode: TAPPED CARD");
        break;
      case Result::devCheckCardResult_ManualPanEntry:
        setEntryMode(Attr::readerEntryMode::read_Manual_Entry);
        Console::log("\n Entry Mode: MANUAL ENTRY");
        break;
      case Result::devCheckCardResult_SwipedCard:
        // A swipe without card data is handled as a swipe of a card that gave nothing.
        handleSwipedCard(id, cardData.value_or(platform::Dictionary{}));
        break;
      default:
        break;
    }
  });
}

void VarneloMaster::handleSwipedCard(ReadId id, const platform::Dictionary& cardData) {
  // A swipe ends the read: its success notice is the read's end, and no EMV step follows.
  (void)endRead(id, ReadPhase::started, ReadPhase::started, "swiped card",
                [this, cardData] { tellSwipedCard(cardData); });
}

void VarneloMaster::tellSwipedCard(const platform::Dictionary& cardData) {
  {
    std::lock_guard lock(mutex_);
    // Holds only until the payment is stored below, where this entry is overwritten.
    gatewayDict["posEntryMode"] = Attr::rawValue(Attr::readerEntryMode::read_MagneticStrip);
  }
  Console::log("\n Entry Mode: SWIPED CARD");

  const auto actions = VarneloCardData::serviceCodeActions(cardData);
  if (actions.chipCard) {
    // The notice does not stop the swipe: didReceiveSwipeSuccess still follows with the same card
    // data.
    if (auto d = delegate()) d->didReceiveReaderModeUpdate(Attr::VarneloDeviceMode::cardDeviceMode_InsertNotSwipe);
  }
  if (actions.pinRequired) {
    const platform::Dictionary pinData{{"pinEntryTimeout", 20}};
    const BoundDriver driver = bindDriver();
    if (driver.halvek != nullptr) {
      driver.halvek->doPinEntry(pinData);
    } else if (driver.corvane != nullptr) {
      driver.corvane->doPinEntry(pinData);
    }
  }

  platform::Dictionary payment;
  // Without a KSN in the card data the key is left out rather than stored empty, while track and
  // encrypted are set for every swipe.
  if (const platform::Value* ksn = platform::lookup(cardData, "ksn")) payment["ksn"] = *ksn;
  payment["track"] = VarneloCardData::chooseTrack(cardData);
  payment["encrypted"] = "dukpt";

  platform::Dictionary gateway;
  {
    std::lock_guard lock(mutex_);
    gatewayDict["payment"] = payment;
    gatewayDict["posEntryMode"] =
        platform::stringFor(cardData, "posEntryMode")
            .value_or(Attr::rawValue(Attr::industryPOSEntryMode::ind_MagneticStripFromTrack2));
    // Copied under the same lock that stored payment and entry mode, so the delegate gets the two
    // as one set and can be called unlocked.
    gateway = gatewayDict;
  }

  const VarneloCardInfo info = VarneloCardData::cardInfo(cardData, &VarneloCardBrand::determine);
  if (auto d = delegate()) {
    d->didReceiveSwipeSuccess(gateway, info);
    Console::log("Using Current Callback - didReceiveSwipeSuccess");
  } else {
    Console::log("Using Deprecated Callback - didReceiveCardSuccess");
  }
}
