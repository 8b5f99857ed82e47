#pragma once
// The simulated Corvane reader's test card: one card that can be inserted (chip), tapped (contactless) or swiped,
// with the data a reader reports for it. The sensitive data (PAN, track 2 equivalent, expiry, the stripe's track
// 2) leave the "reader" only enciphered under a test DUKPT key: triple DES CBC with a zero IV under the data key
// of the ANSI X9.24-1 test base derivation key and the read's KSN, zero-padded to whole blocks. A test deciphers
// what the card-reader manager receives with decipher() and compares it with the card's own values.
//
// Reader tag layout: ordinary items, items whose length byte carries bits C0 (enciphered) or A0 (masked) in the
// reader's long form, and the reader's own tags DFEE12 (KSN) and DFEE23 (stripe block).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/core/Time.h"

namespace corvane_sim {

class SimCorvaneTransactionScript;

class SimCorvaneTestCard {
 public:
  // ANSI X9.24-1 test base derivation key, and the key serial number of the reader's first read.
  static constexpr const char* kTestBDK = "0123456789ABCDEFFEDCBA9876543210";
  static constexpr const char* kFirstKSN = "FFFF9876543210E00001";

  std::string pan = "4761739001010119";
  std::string expiry = "251231";  // YYMMDD
  std::string track2 = "4761739001010119=25122011143804400000";
  std::string cardholder = "CARDHOLDER/TEST";

  // A fresh KSN per read: the first read uses kFirstKSN, each later one the next counter.
  platform::Bytes nextKSN();

  // The card's clear values the reader enciphers, by tag (EMV Book 3 Annex A): 5A PAN, 57 track 2 equivalent,
  // 5F24 expiry, 5F20 cardholder name.
  platform::Dictionary sensitiveTags() const;
  // The reader's tags for a chip (entry mode 05) or contactless (07) read with this KSN: the clear EMV data and the
  // KSN in DFEE12, the sensitive tags enciphered, the PAN also masked. Amount in minor units for 9F02.
  platform::Bytes chipTags(const platform::Bytes& ksn, uint64_t amountMinor, bool contactless) const;
  // The stripe block of a swipe (as a reader's DFEE23 holds it): the masked track 2, its enciphered form and the
  // KSN, framed 02 ... LRC SUM 03.
  platform::Bytes swipeBlock(const platform::Bytes& ksn) const;

  // A whole payment with this card, played by a ReVOdank2 reader through `script`; each returns the read's KSN.
  // One script takes any card after any other: each play sets what the card-slot query answers from then on, in
  // place of what an earlier read left (a tap or a swipe finds the slot empty after a chip read).
  // Chip: the card-slot query answers `slotAnswers` in turn (the last one repeating; by default a seated card),
  // the start's first result is followed by the online request, the completion by the final result. The host's
  // 8A decides it, as the card's second generate-AC does: "00" (ASCII 3030) gives `finalResult` (0000 approved,
  // 0001 declined: the card's own decision), any other answer 0001; the result echoes the host's 8A.
  platform::Bytes playChip(SimCorvaneTransactionScript& script, uint64_t amountMinor, uint16_t finalResult,
                           std::vector<std::optional<platform::Bytes>> slotAnswers = {});
  // Tap: the card-slot query finds no card; the contactless activation is answered by the card's result (status
  // 23, online request) after `delay`, and the completion by the final result, decided as for a chip.
  platform::Bytes playTap(SimCorvaneTransactionScript& script, uint64_t amountMinor, uint16_t finalResult,
                          platform::Duration delay = std::chrono::seconds(2));
  // Swipe on the contactless reader: the card-slot query finds no card; the activation is answered by the stripe
  // block (result 0011) after `delay`.
  platform::Bytes playSwipe(SimCorvaneTransactionScript& script, platform::Duration delay = std::chrono::seconds(2));

  // One reader TLV item; `lengthFlags` C0 (enciphered) or A0 (masked) use the reader's long length form.
  static platform::Bytes item(const platform::Bytes& tag, const platform::Bytes& value, uint8_t lengthFlags = 0);
  // The data key's triple DES CBC of the value zero-padded to 8-byte blocks.
  static platform::Bytes encipher(const platform::Bytes& ksn, const platform::Bytes& clear);
  // The inverse, with the zero padding left on; nothing when the KSN or length is not usable.
  static std::optional<platform::Bytes> decipher(const platform::Bytes& ksn, const platform::Bytes& cipher);

 private:
  uint32_t counter_ = 1;
};

}  // namespace corvane_sim
