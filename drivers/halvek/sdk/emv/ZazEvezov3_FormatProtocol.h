#pragma once
// The command set of the current reader protocol: command enum (1..225) to wire identifier (upper-case hex, most
// significant byte first), and the reverse lookup with its rules for identifiers that several enums share.
#include "drivers/halvek/DrennikExport.h"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_FormatProtocol {
 public:
  static constexpr int kMinCmdEnum = 1;
  static constexpr int kMaxCmdEnum = 225;

  // The whole table, keyed by the enum written in decimal ("1" .. "225").
  static const platform::Dictionary& GetCmdSetDict();
  // "" for an enum outside the table.
  static std::string getCmdIDByCmdEnum(int64_t cmdEnum);
  // "0x<ID>" for logs, "Unknown" outside the table.
  static std::string getDebugCmdNameByCmdEnum(int64_t cmdEnum);
  // The identifier of the reader's reply to a host request: the request's with the top bit cleared and one added to
  // the second byte ("822A" -> "022B"); the start-up and init specials are answered by "66" and "5001". A host
  // request carries an even second byte; an odd one is the host's answer to a reader event, which gets no reply.
  // "" for anything that is not a host request or whose reply is not in the table.
  static std::string getReplyIDByCmdEnum(int64_t cmdEnum);
  // First enum whose identifier equals `cmdID` (exact, case-sensitive), then the shared-identifier rules for
  // "0271" and "0273", which depend on the command sent last. 0 when no enum has the identifier.
  static int getCommandNameByCommandID(std::string_view cmdID, int64_t lastSentCmdEnum);

 private:
  static const std::array<std::string_view, kMaxCmdEnum + 1>& table();
};

}  // namespace drennik
