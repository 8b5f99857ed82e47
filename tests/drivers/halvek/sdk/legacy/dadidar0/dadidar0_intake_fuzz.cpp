// Fuzz target: sequences of reader frames, plain and enciphered under a session token, into the DadiDar0
// controller's decoder, after one of its commands went out. Fails (besides on crashes and sanitizer reports) when
// the controller is left with a command that waits for an answer with no timer that could end the wait.
//
// Input: byte 0 picks the command sent first (none, preset amount, check card, start EMV, EMV card data, phone
// number, final confirm); then frames, each [flags, ID, status, length, payload (length bytes)]; flags bit 0:
// encipher the payload under the session token and mark the status byte (0x40).
#include <cstddef>
#include <cstdint>

#include "drivers/halvek/sdk/channel/links/CH3_GenericChannelController.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SessionTokenUtility.h"
#include "drivers/halvek/sdk/legacy/dadidar0/ZazEvezov3_PPOldProtocl_MainController.h"
#include "platform/ByteReader.h"
#include "platform/Hex.h"
#include "platform/core/RunLoop.h"
#include "platform/crypto/Crypto.h"

namespace {

using drennik::ZazEvezov3_PPOldProtocl_MainController;
using platform::Bytes;

const Bytes kToken = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

class Sink final : public drennik::ZazEvezov3_PPOldProtocl_MainControllerDelegate {};

ZazEvezov3_PPOldProtocl_MainController& ctl() { return ZazEvezov3_PPOldProtocl_MainController::sharedController(); }

Bytes encipher(const Bytes& payload) {
  Bytes plain = payload;
  plain.push_back(drennik::CH3_crc8(payload));
  return platform::crypto::cipher(platform::crypto::Operation::Encrypt, platform::crypto::Algorithm::DES,
                                  platform::crypto::kOptionPKCS7Padding, kToken, {}, plain)
      .output;
}

void drain() {
  while (platform::RunLoop::main().runOnce(platform::now()) > 0) {
  }
}

void sendFirst(uint8_t which) {
  switch (which % 7) {
    case 1:
      (void)ctl().setAmount({{"amount", "10.00"}, {"currencyCode", "840"}, {"transactionType", 107}});
      break;
    case 2:
      ctl().checkCard();
      break;
    case 3:
      ctl().startEmvWithData({{"emvOption", 38}}, {});
      break;
    case 4:
      ctl().getEmvCardData();
      break;
    case 5:
      ctl().startGetPhoneNumber();
      break;
    case 6:
      ctl().sendFinalConfirmResult(true);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sink* sink = [] {
    // No worker threads: every post runs on this thread's loop, drained below, so a run is repeatable.
    drennik::CH3_GenericChannelController::tearDownForTesting();
    drennik::ZazEvezov3_SessionTokenUtility::sharedInstance().setCurrentSessionToken(platform::toHex(kToken), "fuzz");
    return new Sink();
  }();
  ctl().resetForTesting();
  ctl().setDelegate(sink);
  // USB: frames go nowhere, every other step runs as on a live link.
  drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("fuzz", 4);

  platform::ByteReader in({data, size});
  sendFirst(in.u8().value_or(0));
  drain();
  while (!in.atEnd()) {
    const uint8_t flags = in.u8().value_or(0);
    const uint8_t id = in.u8().value_or(0);
    uint8_t status = in.u8().value_or(0);
    const uint8_t length = in.u8().value_or(0);
    const auto span = in.takeUpTo(length);
    Bytes payload(span.begin(), span.end());
    if ((flags & 0x01) != 0) {
      payload = encipher(payload);
      status |= 0x40;
    }
    ctl().DadiDar0DecodeCommandData({{"cCmdID", static_cast<int>(id)},
                                     {"cResendByte", static_cast<int>(status)},
                                     {"commandPayload", payload}});
    drain();
  }
  if (ctl().isCommandWaitingWithoutTimer()) __builtin_trap();
  ctl().resetForTesting();
  platform::RunLoop::main().discardAll();
  return 0;
}
