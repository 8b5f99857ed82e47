// The reader vocabulary of the manager and the drivers' shared vocabulary (both library copies).
#include <gtest/gtest.h>

#include "drivers/common/SharedDriverAttr.h"
#include "reader_manager/VarneloSharedAttr.h"

using A = VarneloSharedAttr;

// Each integer enumeration is taken to hold the raw values 0 to count - 1 without a gap, so
// probing both ends and just outside them pins the size of its table. The named checks after the
// loop pin what individual numbers mean, which the size alone cannot show.
TEST(VarneloSharedAttr, IntegerEnumsConvertOnlyTheirTables) {
  struct Row {
    const char* name;
    // The converters return optionals of different enumeration types; wrapping each in a lambda
    // that keeps only has_value() lets them share one table of rows.
    std::function<bool(int64_t)> convertible;
    // How many raw values convert, so the highest accepted one is count - 1. An enumeration that
    // gains a case needs its count raised here.
    int64_t count;
  };
  const std::vector<Row> rows = {
      {"VarneloConnectMode", [](int64_t r) { return A::VarneloConnectModeFromRaw(r).has_value(); }, 4},
      {"VarneloDeviceMode", [](int64_t r) { return A::VarneloDeviceModeFromRaw(r).has_value(); }, 12},
      {"VarneloHALVEKErrorType", [](int64_t r) { return A::VarneloHALVEKErrorTypeFromRaw(r).has_value(); }, 26},
      {"VarneloHALVEKEMVOption", [](int64_t r) { return A::VarneloHALVEKEMVOptionFromRaw(r).has_value(); }, 2},
      {"VarneloHALVEKTransactionType",
       [](int64_t r) { return A::VarneloHALVEKTransactionTypeFromRaw(r).has_value(); }, 10},
      {"VarneloHALVEKCurrencyChars", [](int64_t r) { return A::VarneloHALVEKCurrencyCharsFromRaw(r).has_value(); },
       40},
      {"VarneloHALVEKCheckCardResult",
       [](int64_t r) { return A::VarneloHALVEKCheckCardResultFromRaw(r).has_value(); }, 9},
      {"VarneloHALVEKTransactionResult",
       [](int64_t r) { return A::VarneloHALVEKTransactionResultFromRaw(r).has_value(); }, 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // For VarneloDeviceMode, with count 12, raw values 0 and 11 must convert while 12 and -1 must
    // not.
    EXPECT_TRUE(row.convertible(0));
    EXPECT_TRUE(row.convertible(row.count - 1));
    EXPECT_FALSE(row.convertible(row.count));
    EXPECT_FALSE(row.convertible(-1));
    // The low 32 bits of INT64_MIN are all zero, so a conversion that narrowed to 32 bits before
    // its range check would see 0 and accept it.
    EXPECT_FALSE(row.convertible(INT64_MIN));
  }
  // Two cases swapped inside a table would still pass the range checks above; these fixed pairs
  // catch that.
  EXPECT_EQ(A::VarneloDeviceModeFromRaw(9), A::VarneloDeviceMode::cardDeviceMode_InsertNotSwipe);
  EXPECT_EQ(A::VarneloHALVEKErrorTypeFromRaw(19), A::VarneloHALVEKErrorType::devErrorType_BTAlreadyConnected);
  EXPECT_EQ(A::rawValue(A::VarneloHALVEKCurrencyChars::devCurrencyCharacter_Dollar), 28);
  EXPECT_EQ(A::rawValue(A::VarneloHALVEKCurrencyChars::devCurrencyCharacter_Z), 25);
  // The last of the 40 currency characters, matching count - 1 in the table above.
  EXPECT_EQ(A::rawValue(A::VarneloHALVEKCurrencyChars::devCurrencyCharacter_NewShekel), 39);
}

// String raw values are compared as whole text: no numeric parsing, trimming or case folding.
TEST(VarneloSharedAttr, StringEnumsMatchExactly) {
  EXPECT_EQ(A::readerEntryModeFromRaw("5"), A::readerEntryMode::read_EMV_ChipCard);
  EXPECT_EQ(A::readerEntryModeFromRaw("9"), A::readerEntryMode::read_ApplePay);
  // "05" would equal "5" if the text were parsed as a number, so it has to be refused.
  for (const char* bad : {"0", "10", "05", ""}) EXPECT_FALSE(A::readerEntryModeFromRaw(bad)) << bad;

  EXPECT_EQ(A::industryPOSEntryModeFromRaw("07"), A::industryPOSEntryMode::ind_Contactless_EMV);
  EXPECT_EQ(A::industryPOSEntryModeFromRaw("90"), A::industryPOSEntryMode::ind_MagneticStripFromTrack2);
  // "7" lacks the leading zero and " 07" has a space ahead, while "06" has the right shape but is
  // not in the table.
  for (const char* bad : {"7", "6", "06", " 07"}) EXPECT_FALSE(A::industryPOSEntryModeFromRaw(bad)) << bad;

  // The raw text has its own capitals, unlike the enumerator's name: "Corvane" converts, "CORVANE"
  // does not.
  EXPECT_EQ(A::VarneloSupportedReadersFromRaw("Corvane"), A::VarneloSupportedReaders::reader_CORVANE);
  EXPECT_EQ(A::VarneloSupportedReadersFromRaw("HALVEK"), A::VarneloSupportedReaders::reader_HALVEK);
  for (const char* bad : {"CORVANE", "halvek", ""}) EXPECT_FALSE(A::VarneloSupportedReadersFromRaw(bad)) << bad;

  EXPECT_EQ(A::VarneloReaderUUIDFromRaw("0x1820"), A::VarneloReaderUUID::uuid_CORVANE);
  EXPECT_FALSE(A::VarneloReaderUUIDFromRaw("FFA0"));

  // Every mode from 0 to 11 must survive the trip to text and back. Two modes sharing one raw text
  // would fail here, since the lookup can return only one of them.
  for (int i = 0; i < 12; ++i) {
    const auto mode = static_cast<A::industryPOSEntryMode>(i);
    EXPECT_EQ(A::industryPOSEntryModeFromRaw(A::rawValue(mode)), mode);
  }
  // A value cast from outside an enumeration has no raw value and no name, and never throws.
  EXPECT_EQ(A::rawValue(static_cast<A::VarneloSupportedReaders>(7)), "");
  // A negative value checks the lower bound, which a test against the table's size alone would
  // miss if the comparison were signed.
  EXPECT_EQ(A::rawValue(static_cast<A::readerEntryMode>(-1)), "");
  EXPECT_EQ(A::caseName(static_cast<A::VarneloDeviceMode>(42)), "VarneloDeviceMode(42)");
  EXPECT_EQ(drennik::SharedDriverAttr::rawValue(static_cast<drennik::SharedDriverAttr::industryEntryMode>(12)), "");
}

TEST(VarneloSharedAttr, KeysAndPromptTable) {
  EXPECT_STREQ(A::audioReaderAvailableKey, "com.Varnelo.AudioReaderAvailable");
  EXPECT_STREQ(A::bluetoothReaderAvailableKey, "com.Varnelo.BTReaderAvailable");
  EXPECT_STREQ(A::bluetoothReaderDisconnectNotice, "com.Varnelo.BTDisconnect.Notification");
  EXPECT_STREQ(A::cardReaderHostURLTEST, A::cardReaderHostURLPROD);
  const auto& messages = A::deviceHALVEK_Messages();
  // ASSERT rather than EXPECT, so that a shorter table ends the test before messages[33] is read
  // out of range.
  ASSERT_EQ(messages.size(), 34u);
  EXPECT_EQ(messages[0], "APPROVED");
  EXPECT_EQ(messages[21], "AUTHORIZING");
  EXPECT_EQ(messages[33], "NO_EMV_APPS");
}

// The two namespaces each define a SharedDriverAttr, and their message tables differ in one
// spelling at index 21. Merging the copies or copying one table over the other would break this
// test.
TEST(SharedDriverAttr, EachDriverCarriesItsOwnCopy) {
  const auto& halvek = drennik::SharedDriverAttr::devHALVEK_Messages();
  const auto& corvane = morvask::SharedDriverAttr::devHALVEK_Messages();
  // Both sizes are asserted first because the loop below uses one index for both tables.
  ASSERT_EQ(halvek.size(), 34u);
  ASSERT_EQ(corvane.size(), 34u);
  EXPECT_EQ(halvek[21], "AUTHORIZING");
  EXPECT_EQ(corvane[21], "AUTHORISING");
  for (size_t i = 0; i < halvek.size(); ++i) {
    if (i != 21) {
      EXPECT_EQ(halvek[i], corvane[i]) << i;
    }
    // Index 21 is not skipped here: the manager's table has the same "AUTHORIZING" as the drennik
    // copy.
    EXPECT_EQ(halvek[i], VarneloSharedAttr::deviceHALVEK_Messages()[i]) << i;
  }
  // The table is built once.
  EXPECT_EQ(&halvek, &drennik::SharedDriverAttr::devHALVEK_Messages());
}

TEST(SharedDriverAttr, RawValueConversions) {
  using S = drennik::SharedDriverAttr;
  // The refusals in this test sit on the edges of the tables: connect mode 4 is the first value
  // past 0 to 3, and -1 the last before it.
  EXPECT_EQ(S::VarneloDevConnectModeFromRaw(2), S::VarneloDevConnectMode::devConnection_Bluetooth);
  EXPECT_FALSE(S::VarneloDevConnectModeFromRaw(4));
  EXPECT_FALSE(S::VarneloDevConnectModeFromRaw(-1));
  EXPECT_FALSE(S::VarneloEMVOptionFromRaw(2));
  EXPECT_EQ(S::industryEntryModeFromRaw("07"), S::industryEntryMode::read_Contactless_EMV);
  EXPECT_FALSE(S::industryEntryModeFromRaw("06"));
  EXPECT_FALSE(S::industryEntryModeFromRaw("7"));
  EXPECT_EQ(S::rawValue(S::industryEntryMode::read_SameAsOriginal), "99");
  EXPECT_EQ(S::rawValue(S::VarneloErrorType::devErrorType_PairingError_AlreadyPairedWithAnotherDevice), 25);
  EXPECT_EQ(S::rawValue(S::VarneloTransactionResult::devTransactionResult_Timeout), 18);
  EXPECT_FALSE(S::VarneloCheckCardResultFromRaw(9));
  using M = morvask::SharedDriverAttr;
  // The morvask copy is checked at its own edge: 11 is the last device mode, 12 is refused.
  EXPECT_EQ(M::VarneloDeviceModeFromRaw(11), M::VarneloDeviceMode::cardDeviceMode_Unknown);
  EXPECT_FALSE(M::VarneloDeviceModeFromRaw(12));
}

// The manager's mirror and the drivers' vocabulary agree raw value for raw value.
TEST(SharedDriverAttr, ManagerMirrorMatchesDriverVocabulary) {
  using S = drennik::SharedDriverAttr;
  // The range runs from one below the first raw value to one past the largest table, the currency
  // characters, where 39 converts and 40 does not. A table that grows past 40 values needs a
  // higher bound here.
  for (int64_t raw = -1; raw <= 40; ++raw) {
    // The two sides are distinct enumeration types, so what is compared is whether each accepts
    // the raw value, not which enumerator it yields.
    EXPECT_EQ(S::VarneloDeviceModeFromRaw(raw).has_value(), A::VarneloDeviceModeFromRaw(raw).has_value());
    EXPECT_EQ(S::VarneloErrorTypeFromRaw(raw).has_value(), A::VarneloHALVEKErrorTypeFromRaw(raw).has_value());
    EXPECT_EQ(S::VarneloCheckCardResultFromRaw(raw).has_value(),
              A::VarneloHALVEKCheckCardResultFromRaw(raw).has_value());
    EXPECT_EQ(S::VarneloTransactionResultFromRaw(raw).has_value(),
              A::VarneloHALVEKTransactionResultFromRaw(raw).has_value());
    EXPECT_EQ(S::VarneloCurrencyCharsFromRaw(raw).has_value(), A::VarneloHALVEKCurrencyCharsFromRaw(raw).has_value());
    EXPECT_EQ(S::VarneloDevConnectModeFromRaw(raw).has_value(), A::VarneloConnectModeFromRaw(raw).has_value());
  }
}
