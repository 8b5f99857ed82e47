#pragma once
// The decoder of replies in the mapping-byte format (header, bitmap of present fields, the fields in order): one
// field template per reply, then the same callbacks, state and errors as the fixed-layout replies. Internal to the
// controller; installed as its mapping-byte reply decoder.
#include <optional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/channel/protocol/CH3_MappingByteFormat.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"

namespace drennik {

class DRENNIK_EXPORT ZazEvezov3_PPOldProtocl_MappingByte {
 public:
  using Controller = ZazEvezov3_PPOldProtocl_MainController;
  using Frame = Controller::ReceivedFrame;

  // Takes every reply (a name without a template is ignored).
  static bool decode(Controller& c, const Frame& f);
  // The field template of a reply; nullptr when it has none.
  [[nodiscard]] static const std::vector<CH3_MappingField>* templateFor(const std::string& cmdName);
  // The device-information dictionary of a cut device-information reply.
  [[nodiscard]] static platform::Dictionary deviceInfo(const platform::Dictionary& fields);

  explicit ZazEvezov3_PPOldProtocl_MappingByte(Controller& c) : c_(c) {}
  void decodeData(const std::string& cmdName, const platform::Bytes& data);

 private:
  [[nodiscard]] platform::Dictionary cut(const std::string& cmdName, const platform::Bytes& data) const;
  // Whether all parts are in; a last part that cannot complete the message ends the exchange.
  [[nodiscard]] bool allParts(const platform::Dictionary& fields);
  void lengthError(const std::string& cmdName);
  void setAmountRequest();
  void deviceReturnAmount(const std::string& cmdName, const platform::Dictionary& fields);
  void checkCardStatus(const std::string& cmdName, const platform::Dictionary& fields);
  void applicationList(const platform::Dictionary& fields);
  void joinedData(const std::string& cmdName, const platform::Dictionary& fields);

  Controller& c_;
};

}  // namespace drennik
