// VuzOdu swipe readers run their own audio library, which reports through notifications; the audio reader turns
// them into messages, connection events and received data for its delegate, on the posting thread.
#include <array>

#include "drivers/corvane/sdk/rezido/RezIdo.h"

namespace morvask {

namespace {

// Message and Command rows carry their own text, SystemMessage takes its text from the
// notification, and Data and Command pass on the bytes in the user info.
enum class VuzOduAction { Message, Connected, Disconnected, Data, Command, SystemMessage };

// text is read only for Message and Command rows and must not be null there, because it becomes a
// std::string; the other rows leave it null.
struct VuzOduRow {
  const char* notification;
  const char* handler;
  VuzOduAction action;
  const char* text;
};

// The array size must match the number of rows: a spare entry would be zero-filled, giving a
// Message row with a null notification name and null text.
constexpr std::array<VuzOduRow, 14> kVuzOduNotifications = {{
    {"vuzOduInsufficientPowerNotification", "umn_InsufficientPower:", VuzOduAction::Message, "INSUFFICIENT POWER"},
    {"vuzOduPoweringNotification", "umn_Powering:", VuzOduAction::Message, "POWERING VUZODU"},
    {"vuzOduTimeoutNotification", "umn_Timeout:", VuzOduAction::Message, "TIMEOUT"},
    {"vuzOduDidConnectNotification", "umn_DidConnect:", VuzOduAction::Connected, nullptr},
    {"vuzOduDidDisconnectNotification", "umn_DidDisconnect:", VuzOduAction::Disconnected, nullptr},
    {"vuzOduSwipeNotification", "umn_Swipe:", VuzOduAction::Message, "PLEASE SWIPE CARD"},
    {"vuzOduTimeoutSwipe", "umn_TimeoutSwipe:", VuzOduAction::Message, "SWIPE TIMEOUT"},
    {"vuzOduDataProcessingNotification", "umn_DataProcessing:", VuzOduAction::Message, "DATA PROCESSING"},
    {"vuzOduInvalidSwipeNotification", "umn_InvalidSwipe:", VuzOduAction::Message, "INVALID SWIPE"},
    {"vuzOduDidReceiveDataNotification", "umn_DidReceiveData:", VuzOduAction::Data, nullptr},
    {"vuzOduCmdSendingNotification", "umn_CmdSending:", VuzOduAction::Message, "SENDING COMMAND"},
    {"vuzOduCommandTimeout", "umn_CommandTimeout:", VuzOduAction::Message, "COMMAND TIMEOUT"},
    {"vuzOduDidReceiveCmdNotification", "umn_DidReceiveCmd:", VuzOduAction::Command, "umn_DidReceiveCmd"},
    {"vuzOduSystemMessageNotification", "umn_SystemMessage:", VuzOduAction::SystemMessage, nullptr},
}};

// The VuzOdu library hands its data in the user info under this key, and its system message text under
// NSLocalizedDescriptionKey.
constexpr const char* kDataKey = "data";
constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescriptionKey";

// Runs on the posting thread for one notification. Without a delegate the notification is dropped,
// not kept for later.
void handle(RezIdo& reader, const VuzOduRow& row, const platform::Notification& n) {
  auto d = reader.delegate();
  if (!d) return;
  // A missing key or a value that holds no bytes gives empty Bytes, so the Data and Command cases
  // still call the delegate, with an empty frame.
  auto data = [&]() -> platform::Bytes {
    auto it = n.userInfo.find(kDataKey);
    if (it == n.userInfo.end()) return {};
    const platform::Bytes* b = it->second.bytesValue();
    return b ? *b : platform::Bytes{};
  };
  switch (row.action) {
    case VuzOduAction::Message:
      d->RezIdo_EventFunctionMessage(row.text);
      return;
    case VuzOduAction::Connected:
      d->RezIdo_EventFunctionConnect(RETURN_CODE_CONNECTED);
      return;
    case VuzOduAction::Disconnected:
      d->RezIdo_EventFunctionConnect(RETURN_CODE_ERR_DISCONNECT);
      return;
    case VuzOduAction::Data: {
      const auto bytes = data();
      // The monitor sees the bytes before the delegate handles them as received data.
      if (d->implementsDataInOutMonitor()) d->dataInOutMonitor(bytes, true);
      d->RezIdo_ReceivedData(bytes);
      return;
    }
    case VuzOduAction::Command: {
      d->RezIdo_EventFunctionMessage(row.text);
      const auto bytes = data();
      // Command bytes go to the monitor with incoming false, unlike Data, yet still reach
      // RezIdo_ReceivedData.
      if (d->implementsDataInOutMonitor()) d->dataInOutMonitor(bytes, false);
      d->RezIdo_ReceivedData(bytes);
      return;
    }
    case VuzOduAction::SystemMessage: {
      auto it = n.userInfo.find(kLocalizedDescriptionKey);
      // An absent or non-text description still produces a message, an empty one.
      const std::string text = it == n.userInfo.end() ? std::string() : it->second.asString().value_or("");
      d->RezIdo_EventFunctionMessage(text);
      return;
    }
  }
}

}  // namespace

// Enabling again replaces the earlier registrations instead of adding to them; disabling leaves
// the list empty.
void RezIdo::vuzOduNotifEnable(bool on) {
  std::vector<platform::ObserverToken> tokens;
  if (on) {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const VuzOduRow& row : kVuzOduNotifications) {
      // The callback keeps a plain pointer to the reader, so the registration must end before the
      // reader does. The row reference stays valid because the table has static storage.
      tokens.emplace_back(center, center.addObserver(row.notification, [this, &row](const platform::Notification& n) {
                            handle(*this, row, n);
                          }));
    }
  }
  // Declared outside the locked block so that the previous tokens are destroyed after mutex_ is
  // released.
  std::vector<platform::ObserverToken> old;
  {
    platform::MutexLock lock(mutex_);
    old.swap(vuzOduObservers_);
    if (on) vuzOduObservers_ = std::move(tokens);
  }
}

// Looks the code up by position: 2 gives 5 and 7 gives 9. Negative values and those from 12 up
// give 0, the same result as input 0, so a caller cannot tell them apart.
int RezIdo::umRetToRC(int vuzOduReturn) {
  static constexpr std::array<int, 12> kCodes = {0, 10, 5, 11, 12, 13, 1, 9, 4, 25, 26, 17};
  if (vuzOduReturn < 0 || vuzOduReturn >= static_cast<int>(kCodes.size())) return 0;
  return kCodes[static_cast<std::size_t>(vuzOduReturn)];
}

}  // namespace morvask
