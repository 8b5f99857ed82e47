#pragma once
// How a card was read, as the gateway client names the reader entry modes. No operation of the client takes or
// returns this type: the reader transaction manager reads the entry mode from the gateway dictionary as a string
// code and takes card data only for "3" and "4" (a swiped card) and "5" and "6" (a chip or contactless read). The
// card-reader manager does not translate to these codes: after a chip read it passes the reader's own POS entry
// mode (EMV tag 9F39, such as "05"), which the application maps before posting the sale.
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
