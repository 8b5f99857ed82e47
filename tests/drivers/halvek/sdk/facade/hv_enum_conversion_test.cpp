// The facade's enumerations against the controller's global numbering, the request inputs it converts, the
// secure-PIN error codes and the names its debug lines show.
#include <gtest/gtest.h>

#include <map>

#include "tests/drivers/halvek/sdk/facade/HVFacadeTestSupport.h"

namespace {

using namespace hv_test;

// Each pair is tried with two callback names, because onRequestDisplayText is the one name that
// changes the answer for an unmapped value (15 instead of 0). A mapped value must come out the
// same under both. The mapping is many-to-one: 69, 70 and 71 all give 18, so it can't be inverted
// by simply swapping the columns.
TEST(GlobalToFacade, DocumentedValuesMapWhateverTheCallback) {
  const std::map<int, int> cases = {
      {0, 0},    {1, 1},    {2, 2},    {35, 0},   {36, 1},   {51, 0},   {53, 2},   {64, 10},  {69, 18},
      {70, 18},  {71, 18},  {72, 12},  {75, 12},  {77, 19},  {78, 19},  {83, 22},  {86, 25},  {156, 26},
      {163, 33}, {164, 0},  {190, 26}, {197, 33}, {198, 34}, {203, 39}, {208, 3},  {209, 3},  {230, 0},
      {231, 3},  {232, 4},  {233, 5},  {234, 1},  {235, 6},  {236, 2},  {237, 7},  {259, 0},  {262, 3},
      {275, 6},  {283, 4}};
  for (const auto& [global, facadeValue] : cases) {
    EXPECT_EQ(HVDeviceController::convertGlobalEnumToHVDeviceEnum(global, "onError"), facadeValue) << global;
    EXPECT_EQ(HVDeviceController::convertGlobalEnumToHVDeviceEnum(global, "onRequestDisplayText"), facadeValue)
        << global;
  }
}

// Every value from below the table to beyond it: a mapped value gives 0-39 silently; any other gives 0 with the
// mapping error line naming the callback, or 15 (PROCESSING) silently for a reader prompt.
TEST(GlobalToFacade, UnmappedValuesFromNegativeToBeyondTheTable) {
  // Counts the reported values, so that an entry added to or dropped from the table fails the
  // total below even when its result stays within range.
  int unmapped = 0;
  for (int global = -5; global <= 300; ++global) {
    // A fresh capture for each value keeps an error line of an earlier number from counting for
    // this one.
    platform::ConsoleCapture console;
    const int value = HVDeviceController::convertGlobalEnumToHVDeviceEnum(global, "onWaitingForCard");
    // The report, not the result, decides whether a value is unmapped: 35 and 164 are mapped and
    // also give 0.
    const bool reported = console.contains("ERROR - API Enum Mapping Error HVDevice (" + std::to_string(global) +
                                           ") onWaitingForCard");
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 39);
    if (!reported) continue;
    ++unmapped;
    EXPECT_EQ(value, 0) << global;
    // Drops the error line of the first call; otherwise the check for silence below would fail on
    // it.
    console.clear();
    EXPECT_EQ(HVDeviceController::convertGlobalEnumToHVDeviceEnum(global, "onRequestDisplayText"), 15) << global;
    EXPECT_TRUE(console.lines().empty()) << global;
  }
  // -5..-1, 284..300 and the 0..283 values the table leaves out (3-34, 207, 238, 276-278, ...: 64 of them).
  EXPECT_EQ(unmapped, 5 + 17 + 64);
  // A second callback name shows that the line carries the caller's own name. 100000 lies far
  // outside the range walked above.
  for (int global : {-1, 3, 34, 124, 207, 238, 284, 100000}) {
    platform::ConsoleCapture console;
    EXPECT_EQ(HVDeviceController::convertGlobalEnumToHVDeviceEnum(global, "onReturnPrintResult"), 0) << global;
    EXPECT_TRUE(console.contains("(" + std::to_string(global) + ") onReturnPrintResult")) << global;
  }
}

// The expected numbers run the global table backwards: facade mode 3 becomes 231 because 231 maps
// to 3. A missing mode becomes 232, but one out of range, such as 9, becomes 231. Transaction
// types are 107 + n for 0 to 9, so 9 gives 116, and 10 falls back to 107.
TEST(FacadeToGlobal, CardRequestInputs) {
  struct Case {
    const char* what;
    Dictionary in;
    Dictionary expected;
  };
  // Used when the request has no characters or an empty list. A character n from 0 to 39 becomes
  // 164 + n, so 190 stands for 26; 40 and -1 inside a list also turn into 190.
  const Array defaultCharacters{190};
  const std::vector<Case> cases = {
      {"start EMV",
       {{"checkCardMode", 3}, {"transactionType", 0}, {"emvOption", 1}},
       {{"checkCardMode", 231}, {"transactionType", 107}, {"emvOption", 38}, {"currencyCharacters", defaultCharacters}}},
      {"no check-card mode", {}, {{"checkCardMode", 232}, {"currencyCharacters", defaultCharacters}}},
      {"mode out of range, option 0, type 10",
       {{"checkCardMode", 9}, {"emvOption", 0}, {"transactionType", 10}},
       {{"checkCardMode", 231}, {"emvOption", 37}, {"transactionType", 107}, {"currencyCharacters", defaultCharacters}}},
      {"QR code, last type, capabilities",
       {{"checkCardMode", 8}, {"transactionType", 9}, {"terminalCapabilities", 0}},
       {{"checkCardMode", 238}, {"transactionType", 116}, {"terminalCapabilities", 259},
        {"currencyCharacters", defaultCharacters}}},
      {"capabilities 3, characters converted, other keys kept",
       {{"terminalCapabilities", 3}, {"currencyCharacters", Array{0, 28, 39, 40, -1}}, {"amount", "1.00"}},
       {{"checkCardMode", 232}, {"terminalCapabilities", 262}, {"currencyCharacters", Array{164, 192, 203, 190, 190}},
        {"amount", "1.00"}}},
      {"empty characters", {{"currencyCharacters", Array{}}}, {{"checkCardMode", 232}, {"currencyCharacters", defaultCharacters}}},
  };
  for (const Case& c : cases) {
    const auto out = facade().convertHVDeviceEnumToGlobalEnum(c.in);
    // Stops the test before an empty result is dereferenced on the next line.
    ASSERT_TRUE(out.has_value()) << c.what;
    // Compares the whole dictionary, so a lost key, such as the untouched amount, or an unexpected
    // extra one fails too.
    EXPECT_EQ(Value(*out), Value(c.expected)) << c.what;
  }
}

TEST(FacadeToGlobal, SingleConverters) {
  EXPECT_EQ(HVDeviceController::convertToGlobalEnum_CheckCardMode(0), 230);
  EXPECT_EQ(HVDeviceController::convertToGlobalEnum_CheckCardMode(-1), 231);
  EXPECT_EQ(HVDeviceController::convertToGlobalEnum_TransactionType(-1), 107);
  EXPECT_EQ(HVDeviceController::convertToGlobalEnum_CurrencyCharacter(39), 203);
  // A text entry is replaced by 190 in its own place rather than dropped, so the list keeps its
  // length and order. The parentheses around the expected array stop the macro from splitting it
  // at the comma.
  EXPECT_EQ(HVDeviceController::convertToGlobalEnum_CurrencyCharacters({Value("A"), Value(1)}), (Array{190, 165}));
}

// The error is the code minus 9771001: 9771009 gives 8 and 9771016 gives 15. The codes just
// outside both ends, 9771001 and 9771017, give 0, and so does a negated valid code.
TEST(SPoCErrors, CodesAndNames) {
  const std::map<int64_t, int> codes = {{9771002, 1}, {9771009, 8}, {9771016, 15}, {9771017, 0}, {9771001, 0},
                                        {9771000, 0}, {0, 0},       {-9771002, 0}};
  for (const auto& [code, error] : codes) {
    EXPECT_EQ(static_cast<int>(HVDeviceController::convertToSPoCErrorEnum(code)), error) << code;
  }
  EXPECT_EQ(HVDeviceController::getSPoCErrorString(0), "HVDeviceSPoCError_Unknown");
  EXPECT_EQ(HVDeviceController::getSPoCErrorString(15), "HVDeviceSPoCError_AppDecommissioned");
  EXPECT_EQ(HVDeviceController::getSPoCErrorString(16), "16");
}

TEST(EnumNames, FirstLastAndOutside) {
  struct Case {
    // A plain function pointer is enough because the name functions are static and share one
    // signature, from int to string.
    std::string (*name)(int);
    int last;
    const char* first;
    const char* lastName;
  };
  const std::vector<Case> cases = {
      {HVDeviceController::getControllerStateString, 2, "CommLinkUninitialized", "WaitingForResponse"},
      {HVDeviceController::getConnectionModeString, 3, "None", "USB"},
      {HVDeviceController::getEnumString_HVDeviceErrorType, 25, "InvalidInput", "AlreadyPairedWithAnotherDevice"},
      {HVDeviceController::getBatteryStatusString, 1, "Low", "CriticallyLow"},
      {HVDeviceController::getCheckCardModeString, 8, "CheckCardMode_Swipe", "CheckCardMode_QRCode"},
      {HVDeviceController::getCheckCardResultString, 8, "NoCard", "ManualPanEntry"},
      {HVDeviceController::getDisplayTextString, 33, "APPROVED", "NO_EMV_APPS"},
      {HVDeviceController::getTransactionResultString, 18, "Approved", "Timeout"},
      {HVDeviceController::getNfcDetectCardResultString, 6, "WaitingForCard", "MultipleCardDetected"},
      {HVDeviceController::getPrintResultString, 4, "Success", "PrinterError"},
      {HVDeviceController::getTerminalSettingStatusString, 7, "Success", "InvalidValue"},
      {HVDeviceController::getAccountSelectionResultString, 3, "Success", "InvalidSelection"},
      {HVDeviceController::getVASResultString, 6, "Success", "NonVASCardDetected"},
      {HVDeviceController::getDisplayPromptResultString, 4, "ConfirmButtonPressed", "DisplayEnd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name(0), c.first);
    EXPECT_EQ(c.name(c.last), c.lastName);
    // One past the last name comes back as its decimal text, so a name added to a list needs its
    // last index raised here.
    EXPECT_EQ(c.name(c.last + 1), std::to_string(c.last + 1));
    EXPECT_EQ(c.name(-1), "-1");
  }
  // The loop sees only the ends of each list; these look up a name in the middle, where a shifted
  // or swapped entry would otherwise go unnoticed.
  EXPECT_EQ(HVDeviceController::getDisplayTextString(21), "AUTHORISING");
  EXPECT_EQ(HVDeviceController::getCheckCardModeString(9), "9");
  EXPECT_EQ(HVDeviceController::getEnumString_HVDeviceErrorType(10), "DeviceBusy");
}

}  // namespace
