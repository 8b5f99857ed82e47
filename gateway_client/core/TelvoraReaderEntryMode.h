#pragma once
// How a card was read, as the gateway client names the reader entry modes. No operation of the client takes or
// returns this type: the reader transaction manager reads the entry mode from the gateway dictionary as a string
// code ("posentrymode") and takes card data only for "3" and "4" (a swiped card) and "5" and "6" (a chip or
// contactless read); the codes are the cases' positions counted from 1 ("1" read_Manual_Entry ... "9"
// read_ApplePay).
//
// The card-reader manager does not translate to these codes: its gateway dictionary's "posEntryMode" is the
// reader's own POS entry mode (ISO 8583 field 22, EMV tag 9F39), which the application maps before posting and
// stores as "posentrymode" (the manager's dictionary may already hold "posentrymode": the reader's value, replaced):
//
//   9F39 "02" magnetic stripe, "90" full track 2         -> "4" read_MagneticStrip
//   9F39 "05" chip (contact EMV)                           -> "5" read_EMV_ChipCard
//   9F39 "07" contactless EMV, "91" contactless stripe     -> "6" read_Contactless_EMV
//
// A HALVEK reader gives 9F39 as text ("05"); a Corvane reader gives its bytes (a one-byte value <05>, not the text
// "05"), so turn bytes into hexadecimal text before looking them up. A swiped card's entry mode is "90" unless the
// reader names another.
enum class readerEntryMode {
  read_Manual_Entry,
  read_Track1,
  read_Track2,
  read_MagneticStrip,
  read_EMV_ChipCard,
  read_Contactless_EMV,
  read_Fallback_Magnetic,
  read_Fallback_Keyed,
  read_ApplePay,
};
