#pragma once
// The simulated HALVEK reader's test card, for chip and contactless reads: the same card and test DUKPT key as the
// simulated Corvane reader's (SimCorvaneTestCard). The card's sensitive data (PAN, track 2 equivalent, expiry)
// leave the "reader" only enciphered: triple DES CBC with a zero IV under the data key that the ANSI X9.24-1 test
// base derivation key gives for the read's KSN, zero-padded to whole blocks. Tests decipher what the gateway
// received with decipher() and compare it with the card's values.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "tools/corvane/SimCorvaneTestCard.h"

namespace halvek_sim {

class SimHalvekTestCard {
 public:
  std::string pan = "4761739001010119";
  std::string expiry = "251231";  // YYMMDD
  std::string track2 = "4761739001010119=25122011143804400000";
  std::string cardholder = "CARDHOLDER/TEST";

  // A fresh KSN per read: the first read uses SimCorvaneTestCard::kFirstKSN, each later one the next counter value.
  platform::Bytes nextKSN();
  // The PAN as receipts show it: first six and last four digits, the rest 'F' (the reader's masked form).
  std::string maskedPan() const;
  // The clear data the reader enciphers for a read: 5A PAN, 57 track 2 equivalent, 5F24 expiry, as BER-TLV.
  platform::Bytes sensitiveTlv() const;

  static platform::Bytes encipher(const platform::Bytes& ksn, const platform::Bytes& clear);
  // The inverse, zero padding left on; nothing when the KSN or length is not usable.
  static std::optional<platform::Bytes> decipher(const platform::Bytes& ksn, const platform::Bytes& cipher);

 private:
  corvane_sim::SimCorvaneTestCard keys_;  // the KSN counter
};

}  // namespace halvek_sim
