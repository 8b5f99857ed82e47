#pragma once
// Reply rows of the device, ICC and APDU, PIN and data encryption, VIRAR, NFC and VAS, printer and settings
// commands. Each row reads the reply's TLV dictionary, fills the wrapper and schedules one result handler (or one
// error), as every reply row does.
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class ZazEvezov3_MainController;

class DRENNIK_EXPORT ZazEvezov3_DeviceReplyRows {
 public:
  static void registerWith(ZazEvezov3_MainController& controller);

  // The template under `tagID` of a settings reply decoded: an AID list for the AID replies (enums 165, 167),
  // else a tag dictionary; empty when the tag is absent.
  static platform::Dictionary getE0ToE4DecodedTlvDict(ZazEvezov3_MainController& controller, int replyEnum,
                                                      const std::optional<std::string>& tagID,
                                                      const platform::Dictionary& tlvDict);

  // The VIRAR batch under way: its entries, the key sent last and the answers so far.
  static void startVirarBatch(const platform::Dictionary& batch);
  [[nodiscard]] static std::optional<platform::Array> takeNextVirarBatchEntry();
  static void clearCurrKeyOfSentBatch();
  static void clearVirarBatch();
};

}  // namespace drennik
