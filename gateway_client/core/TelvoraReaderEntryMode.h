#pragma once
// How a card was read, as the gateway client names the reader entry modes. No operation of the client takes or
// returns this type: the reader transaction manager reads the entry mode from the gateway dictionary as the
// card-reader manager's string code ("3" and "4" for a swiped card, "5" and "6" for a chip or contactless read).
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
