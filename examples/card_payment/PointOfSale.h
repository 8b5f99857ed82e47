#pragma once
// The point-of-sale application: it connects the reader through the card-reader manager, reads the card for the
// amount, posts the sale to the gateway when the reader asks for online authorisation, hands the host's answer
// back to the reader and confirms. Each step is one line as it happens; the outcome is a receipt.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"
#include "reader_manager/VarneloSharedAttr.h"

namespace pos {

struct Receipt {
  std::string amount;
  std::string maskedCard;
  std::string brand;
  std::string entryMode;
  std::string authCode;
  std::string gatewayTxnId;
  bool approved = false;
  std::string reason;  // why it was not approved
};

struct Outcome {
  enum class Kind { approved, declined, error };
  Kind kind = Kind::error;
  std::string reason;
  std::optional<Receipt> receipt;
  // How each read of the payment ended, in order: the reader's result message, "swiped" or "issue: ...".
  std::vector<std::string> readEnds;
};

class PointOfSale {
 public:
  // How the application waits: runs the main loop until the condition holds or the (virtual) time is up.
  using RunUntil = std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>;
  struct Gateway {
    std::string host;
    std::optional<std::string> user, password, apiKey;
    std::string merchant;
    bool testMode = true;  // the gateway's test host ("test-" before the host name)
  };

  PointOfSale(Options options, Gateway gateway, RunUntil runUntil);
  ~PointOfSale();

  // Starts the card-reader manager for the reader of the options and brings its driver up. connect() may follow
  // at once: a scan or connect asked for before Bluetooth reports on waits for it and starts then.
  void start();
  // Connects the reader over the jack, or on Bluetooth by its name or serial number (or by the identifier of its
  // Bluetooth LE peripheral when byDeviceId). Empty on success, else why.
  [[nodiscard]] std::optional<std::string> connect(const std::string& reader, bool byDeviceId = false);
  // Logs in to the gateway (with an API key there is nothing to log in to). Empty on success, else why.
  [[nodiscard]] std::optional<std::string> logIn();
  // One payment for the amount of the options. A sale the gateway declines is declined; one that never reached the
  // gateway (no such host, no connection) is an error, and the reader is told the sale was not approved.
  [[nodiscard]] Outcome pay();
  // One payment for an amount in dollars as a till adds it up (0.1 + 0.2).
  [[nodiscard]] Outcome pay(double amount);
  // How the clerk asks for a payment: "charge" pressed `presses` times in one turn (each press starts a read; the
  // last one stands), and `atCardWait`, when given, run once from the main queue as the reader first waits for the
  // card (the day's lost link).
  struct Press {
    int presses = 1;
    std::function<void()> beforeEachAgain;  // the world, before each press after the first (the card stays)
    std::function<void()> atCardWait;
  };
  [[nodiscard]] Outcome pay(double amount, Press press);
  // Asks the reader for its device information, as a till's status screen does at any time; the answer is recorded
  // in calls() as "didReceiveDeviceInfo".
  void askDeviceData();
  // Hangs the reader up at once, as a clerk does in the middle of a sale (disconnect() also waits for the link to
  // settle). The reader counts as not connected from here on: connect() waits for its new link.
  void hangUp();
  // Leaves the reader and the manager as they were before connect().
  void disconnect();
  // Changes to another reader on the counter, as a clerk does from the till's settings: the reader in use is hung
  // up, the manager started again for the other maker (when it is another), and the other reader connected on its
  // link. Empty on success, else why.
  [[nodiscard]] std::optional<std::string> switchReader(Reader reader, Link link, const std::string& address,
                                                        bool byDeviceId = false);

  // Every delegate call the application received, in order ("requestForHostEMVProcess", ...).
  const std::vector<std::string>& calls() const;

  // What the payment under way has seen; filled by the delegates on the main thread.
  struct State;

 private:
  void step(const std::string& line);
  VarneloSharedAttr::VarneloSupportedReaders readerKind() const;
  Options options_;
  Gateway gateway_;
  RunUntil runUntil_;
  std::shared_ptr<State> state_;
};

std::string format(const Receipt& receipt);

}  // namespace pos
