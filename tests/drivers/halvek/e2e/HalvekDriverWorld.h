#pragma once
// The HALVEK driver whole: both contract adapters over the SDK facade, the protocol controller and the channel
// layer, on virtual time, against simulated HALVEK readers on the simulated radio and accessory links. A reader
// answers from an EMV flow script first and from the command responder for everything else (start-up, init,
// device information).
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "drivers/halvek/adapter/DeviceControllerHALVEK.h"
#include "drivers/halvek/adapter/TransactionControllerHALVEK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_BluetoothController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_CommModeController.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "platform/Console.h"
#include "tests/drivers/halvek/sdk/channel/links/ChannelLinkFixture.h"
#include "tests/drivers/halvek/sdk/emv/ZazEvezovTestChannel.h"
#include "tools/halvek/SimHalvekReader.h"
#include "tools/halvek/emv/ZazEvezovEmvFlowScript.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace halvek_e2e {

using namespace std::chrono_literals;
using platform::Bytes;

// A simulated reader that answers over whichever link it is attached to.
class ScriptedReader {
 public:
  ScriptedReader() {
    // The init answer names the product and firmware, as a current reader's does.
    using R = halvek_sim::ZazEvezovReaderResponder;
    Bytes init = R::tlvHex("D3", "30353030");  // "0500"
    const Bytes firmware = R::tlvHex("D7", "312E302E30");  // "1.0.0"
    init.insert(init.end(), firmware.begin(), firmware.end());
    responder.script("50", {halvek_sim::ZazEvezovAction::reply(init)});
    reader.setScript([this](const halvek_sim::ReaderCommand& command) -> std::optional<Bytes> {
      if (silent) return std::nullopt;
      const auto request = halvek_sim::ZazEvezovReaderResponder::parseFrame(command.frame);
      std::vector<halvek_sim::ZazEvezovEmvFlowScript::Outgoing> out;
      if (request && !request->isChannelAck && flowIds.count(request->commandId) != 0) {
        out = flow->respondToFrame(command.frame);
      } else {
        for (const Bytes& f : responder.respondToFrame(command.frame)) out.push_back({f, 20ms});
      }
      platform::Duration delay = 0ms;
      for (const auto& o : out) {
        delay += o.after;
        platform::RunLoop::main().postAfter(delay, [this, link = command.link, frame = o.frame] {
          reader.sendRaw(link, frame);
        });
      }
      return std::nullopt;
    });
  }
  // The flow answers these commands; the responder all others.
  void useFlow(halvek_sim::ZazEvezovEmvFlowScript script, std::set<std::string> ids) {
    flow = std::make_unique<halvek_sim::ZazEvezovEmvFlowScript>(std::move(script));
    flowIds = std::move(ids);
  }
  bool received(const std::string& commandId) const {
    for (const auto& r : flow->received()) {
      if (r.commandId == commandId) return true;
    }
    for (const auto& r : responder.received()) {
      if (r.commandId == commandId) return true;
    }
    return false;
  }

  halvek_sim::SimHalvekReader reader;
  halvek_sim::ZazEvezovReaderResponder responder;
  std::unique_ptr<halvek_sim::ZazEvezovEmvFlowScript> flow = std::make_unique<halvek_sim::ZazEvezovEmvFlowScript>();
  std::set<std::string> flowIds;
  bool silent = false;
};

// The simulated links, a fresh controller stack and both adapters on the real facade.
class DriverWorld {
 public:
  DriverWorld() {
    channel_test::ChannelWorld::channel().setHVProjectCode(13);
    zaz_test::prepareController(&drennik::ZazEvezov3_SharedChannelPort::instance(), &unused_);
    drennik::ZazEvezov3_CommModeController::sharedController().setCommMode("test", 0);
    drennik::ZazEvezov3_BluetoothController::sharedController().resetConnectingFlagAndSelectorBTv4();
    drennik::ZazEvezov3_ConnectionManagement::shared().install();
    drennik::HVDeviceController::resetForTesting();
    drennik::DeviceControllerHALVEK::resetForTesting();
    drennik::TransactionControllerHALVEK::resetForTesting();
  }
  ~DriverWorld() {
    drennik::DeviceControllerHALVEK::resetForTesting();
    drennik::TransactionControllerHALVEK::resetForTesting();
    drennik::HVDeviceController::resetForTesting();
    auto& ctl = drennik::ZazEvezov3_MainController::sharedController();
    ctl.setDelegate(nullptr);
    ctl.cancelAllCallbackSelector();
    ctl.stopTimerInAllThread();
  }
  bool runUntil(const std::function<bool()>& pred, platform::Duration limit) { return w.runUntil(pred, limit); }
  void runFor(platform::Duration d) { w.runUntil([] { return false; }, d); }

  channel_test::ChannelWorld w;
  platform::ConsoleCapture console;

 private:
  zaz_test::Recorder unused_;
};

}  // namespace halvek_e2e
