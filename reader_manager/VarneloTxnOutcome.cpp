/*
 * Maps a reader's raw transaction result to a success flag and a message. The raw value is first
 * checked against the enumeration, and only a known result goes on to index the message table, so
 * the table's order must follow the enumeration's raw values.
 */
#include "reader_manager/VarneloTxnOutcome.h"

#include <array>
#include <string_view>

#include "reader_manager/VarneloSharedAttr.h"

namespace {

// Messages by transaction-result raw value; only 0 (approved) is a success.
constexpr std::array<std::string_view, 19> kMessages = {
    "APPROVED",
    "TERMINATED",
    "DECLINED",
    "CANCELLED-OR-TIMEOUT",
    "CAPK-FAIL",
    "NOT-ICC",
    "CARD-BLOCKED",
    "DEVICE-ERROR",
    "SELECT-APPLICATION-FAIL",
    "CARD-NOT-SUPPORTED",
    "MISSING-MANDATORY-DATA",
    "NO-EMV-APPS",
    "INVALID-ICC-DATA",
    "CONDITIONS-OF-USE-NOT-SATISFIED",
    "APPLICATION-BLOCKED",
    "ICC-CARD-REMOVED",
    "CARD-SCHEME-NOT-MATCHED",
    "CANCELLED",
    "TIMEOUT",
};

}  // namespace

VarneloTxnOutcome VarneloTxnOutcome::forResult(int64_t txnResult) {
  using Result = VarneloSharedAttr::VarneloHALVEKTransactionResult;
  const auto result = VarneloSharedAttr::VarneloHALVEKTransactionResultFromRaw(txnResult);
  if (!result) return {false, std::nullopt};
  // at() throws for an index past the table, so a result added to the enumeration with raw value
  // 19 or above needs its message added as well.
  return {*result == Result::devTransactionResult_Approved,
          std::string(kMessages.at(static_cast<size_t>(VarneloSharedAttr::rawValue(*result))))};
}
