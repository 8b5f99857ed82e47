#pragma once
// The reader's final transaction result as the application sees it: a success flag and a message.
#include <cstdint>
#include <optional>
#include <string>

struct VarneloTxnOutcome {
  bool successful = false;
  // Absent for a result code the reader vocabulary does not know.
  std::optional<std::string> transactionMsg;

  static VarneloTxnOutcome forResult(int64_t txnResult);
};
