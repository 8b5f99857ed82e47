#pragma once
// The replies and reader events of an EMV card read: card waits and the check-card result with its card data, the
// reader's display texts, the amount exchange, application selection, PIN entry, online processing with batch and
// reversal data, final confirmation, the transaction result, the reader's prompts and the answers to cancels.
// Each row turns a reply's tag dictionary into the actions the controller carries out (usually one handler,
// scheduled 0.12 s later); it runs after the bookkeeping every reply gets (timers, state, acknowledgement).
// Bad reader data gives error 57 (unknown status), 62 (missing tag) or empty fields, never a failure.
#include <span>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ReplyAction.h"
#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_TransactionReplyRows {
 public:
  using Dictionary = platform::Dictionary;
  using Decode = void (*)(int receivedEnum, const Dictionary& tlv, const ZazEvezov3_ReplyContext& context,
                          ZazEvezov3_ReplyActions& out);
  struct Row {
    int cmdEnum;
    const char* cmdID;
    Decode decode;
  };

  // The reader family whose track-data packet layout the current protocol uses.
  static constexpr int kTrackDataProjectCode = 13;

  // Every row, one per reply or event.
  [[nodiscard]] static std::span<const Row> rows();
  // The actions of one reply; none when the enum has no row here.
  [[nodiscard]] static ZazEvezov3_ReplyActions decode(int receivedEnum, const Dictionary& tlv,
                                                      const ZazEvezov3_ReplyContext& context);
  // A card number with its padding "F" dropped and its masked digits ("F") written "X".
  [[nodiscard]] static std::string maskedPan(const std::string& c4);
};

}  // namespace drennik
