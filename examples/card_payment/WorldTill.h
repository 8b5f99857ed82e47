#pragma once
// The till as an application's tests set it up in a world they made: the point of sale waiting on the world's main
// loop, started, with the world's reader on its link; then connected, logged in and paid. Each step that fails says
// which it was and why.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Options.h"
#include "PointOfSale.h"
#include "SimulatedWorld.h"

namespace pos {

struct WorldTill {
  // `world` outlives the till.
  WorldTill(SimulatedWorld& world, const Options& options)
      : world(world),
        app(options, SimulatedWorld::gatewaySettings(),
            [&world](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
              return world.runUntil(pred, limit);
            }),
        address([this] {
          app.start();
          this->world.attachReader();
          return this->world.readerAddress();
        }()) {}

  // Connects the world's reader: empty on success, else "connect: " and why.
  [[nodiscard]] std::optional<std::string> connect() {
    if (auto why = app.connect(address.text, address.byDeviceId)) return "connect: " + *why;
    return std::nullopt;
  }
  // Connects, then logs in to the gateway: empty on success, else the step ("connect: ", "log-in: ") and why.
  [[nodiscard]] std::optional<std::string> connectAndLogIn() {
    if (auto failed = connect()) return failed;
    if (auto why = app.logIn()) return "log-in: " + *why;
    return std::nullopt;
  }
  // One sale for the options' amount, the reader ready for its card.
  [[nodiscard]] Outcome pay() {
    world.preparePayment();
    return app.pay();
  }
  // Connects, logs in and pays once. A step before the sale that fails ends it as an error whose reason names it.
  [[nodiscard]] Outcome connectLogInAndPay() {
    if (auto failed = connectAndLogIn()) {
      Outcome out;
      out.kind = Outcome::Kind::error;
      out.reason = *failed;
      return out;
    }
    return pay();
  }

  SimulatedWorld& world;
  PointOfSale app;
  const SimulatedWorld::ReaderAddress address;
};

}  // namespace pos
