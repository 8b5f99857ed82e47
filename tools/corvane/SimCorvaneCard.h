#pragma once
// A contact card in the simulated Corvane reader's slot, as a script for SimCorvaneReader::setScript: it answers
// the slot's power-on, power-off, status and APDU commands in both framings (ReVOdank2 group 2C and 60-14; legacy
// 72 46 6E / 4D / 24 / 61 / 63 / 41 / 64) and hands every other request to a fallback script (or the default
// answer). Thread-safe: tests insert and remove the card while the reader answers from its own queue.
#include <map>
#include <memory>
#include <optional>

#include "platform/Value.h"
#include "platform/core/Mutex.h"
#include "tools/corvane/SimCorvaneReader.h"

namespace corvane_sim {

class SimCorvaneCard : public std::enable_shared_from_this<SimCorvaneCard> {
 public:
  // The ReVOdank2 status and legacy NAK code of a power-on with no card in the slot.
  static constexpr uint8_t kNoCardStatus = 0x0A;

  void setSeated(bool seated);
  bool seated() const;
  void setAtr(platform::Bytes atr);
  // The R-APDU (data and status word) the card gives a C-APDU; unknown C-APDUs get 6D 00.
  void setAnswer(const platform::Bytes& capdu, platform::Bytes rapdu);
  // A legacy answer given as it is (status byte first) in place of 00 + R-APDU.
  void setLegacyAnswer(const platform::Bytes& capdu, platform::Bytes data);
  // The C-APDUs received, in order.
  std::vector<platform::Bytes> capdus() const;
  // The script to install; `fallback` answers what the card does not.
  SimCorvaneReader::Script script(SimCorvaneReader::Script fallback = nullptr);

 private:
  std::optional<platform::Bytes> answer(const CorvaneRequest& r);

  mutable platform::Mutex mutex_;
  bool seated_ = false;
  platform::Bytes atr_{0x3B, 0x02, 0x14, 0x50};
  std::map<platform::Bytes, platform::Bytes> answers_;
  std::map<platform::Bytes, platform::Bytes> legacyAnswers_;
  std::vector<platform::Bytes> capdus_;
};

}  // namespace corvane_sim
