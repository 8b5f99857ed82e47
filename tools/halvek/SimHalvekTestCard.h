#pragma once
// The simulated HALVEK reader's test card, for chip, contactless and swiped reads: the same card and test DUKPT key
// as the simulated Corvane reader's (SimCorvaneTestCard). The card's sensitive data (PAN, track 2 equivalent,
// expiry, the stripe's tracks) leave the "reader" only enciphered: triple DES CBC with a zero IV under the data key
// that the ANSI X9.24-1 test base derivation key gives for the read's KSN, zero-padded to whole blocks. Tests
// decipher what the gateway received with decipher() and compare it with the card's values.
#include <cstddef>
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

  // The magnetic stripe as the reader's head reads it, sentinels included (ISO/IEC 7813): track 1
  // "%B" PAN "^" name "^" expiry, service code and discretionary data "?", and track 2 ";" ... "?".
  std::string stripeTrack1() const;
  std::string stripeTrack2() const;
  // The three digits after track 2's expiry date.
  std::string serviceCode() const;

  // What a swipe of this card gives the host: the reader's track-data packet (format 0x60) with the tracks
  // enciphered under the DUKPT data key of `ksn`, and the packet's own payload enciphered under the card-data key
  // the reader shares with the SDK; and the enciphered track 1 field as the packet carries it (zero-filled to its
  // fixed size), which is what the host passes to the gateway.
  struct Swipe {
    platform::Bytes packet;
    platform::Bytes track1Field;
  };
  Swipe swipe(const platform::Bytes& ksn) const;

  static platform::Bytes encipher(const platform::Bytes& ksn, const platform::Bytes& clear);
  // The inverse, zero padding left on; nothing when the KSN or length is not usable.
  static std::optional<platform::Bytes> decipher(const platform::Bytes& ksn, const platform::Bytes& cipher);

 private:
  corvane_sim::SimCorvaneTestCard keys_;  // the KSN counter
};

}  // namespace halvek_sim
