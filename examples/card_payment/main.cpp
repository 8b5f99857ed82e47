// A point-of-sale program that takes one card payment end to end: the card-reader manager drives a simulated
// reader on the chosen link, and the gateway client posts the sale to the simulated gateway on loopback HTTPS (or
// to a real gateway with --gateway-host); or, with --day, a till's day of sales on the reader. Exit status: 0
// approved (with --day: every step as expected), 1 declined, 2 error, 64 bad option.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DayOfSales.h"
#include "Options.h"
#include "PointOfSale.h"
#include "SimulatedWorld.h"
#include "platform/Console.h"

namespace {

constexpr int kExitApproved = 0;
constexpr int kExitDeclined = 1;
constexpr int kExitError = 2;
constexpr int kExitUsage = 64;  // EX_USAGE

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "error: %s\n", why.c_str());
  return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  const pos::ParsedOptions parsed = pos::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::printf("%s", pos::usage().c_str());
    return kExitApproved;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "error: %s\n%s", parsed.error.c_str(), pos::usage().c_str());
    return kExitUsage;
  }
  const pos::Options& o = *parsed.options;
  if (o.reader == pos::Reader::corvane && o.link == pos::Link::accessory) {
    return fail("the simulated Corvane reader takes payments over ble and audio (the accessory is not available)");
  }

  // The libraries' diagnostics would drown the steps; they go to standard error when asked for.
  platform::Console::setSink([verbose = o.verbose](const std::string& line) {
    if (verbose) std::fprintf(stderr, "%s\n", line.c_str());
  });

  pos::PointOfSale::Gateway gateway;
  const bool realGateway = o.gatewayHost.has_value();
  if (realGateway) {
    gateway.host = *o.gatewayHost;
    gateway.user = env("TELVORA_USERNAME");
    gateway.password = env("TELVORA_PASSWORD");
    gateway.apiKey = env("TELVORA_API_KEY");
    gateway.merchant = env("TELVORA_MERCHANT").value_or("");
    gateway.testMode = env("TELVORA_TEST_MODE").value_or("1") != "0";
    if (!gateway.apiKey && !(gateway.user && gateway.password)) {
      return fail("--gateway-host needs TELVORA_USERNAME and TELVORA_PASSWORD, or TELVORA_API_KEY");
    }
    if (gateway.merchant.empty()) return fail("--gateway-host needs TELVORA_MERCHANT");
  } else {
    gateway = pos::SimulatedWorld::gatewaySettings();
  }

  pos::SimulatedWorld world(o, realGateway);
  if (o.decline) world.declineSales();
  int status = kExitApproved;
  {
    pos::PointOfSale app(o, gateway, [&world](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
      return world.sim().runUntil(pred, limit);
    });
    app.start();
    world.attachReader();
    const auto address = world.readerAddress();
    if (auto why = app.connect(address.text, address.byDeviceId)) return fail(*why);
    if (auto why = app.logIn()) return fail(*why);
    if (o.day) {
      status = pos::runDayOfSales(o, app, world);
      app.disconnect();
      return status;
    }
    int approved = 0;
    for (int i = 0; i < o.repeat; ++i) {
      world.preparePayment();
      const pos::Outcome out = app.pay();
      if (out.receipt && (!o.quiet || o.repeat == 1)) std::printf("%s", pos::format(*out.receipt).c_str());
      if (out.kind == pos::Outcome::Kind::approved) {
        ++approved;
        continue;
      }
      status = out.kind == pos::Outcome::Kind::declined ? kExitDeclined : kExitError;
      if (out.kind == pos::Outcome::Kind::declined) {
        std::printf("declined: %s\n", out.reason.c_str());
      } else {
        std::fprintf(stderr, "error: %s\n", out.reason.c_str());
      }
      break;
    }
    if (o.repeat > 1) std::printf("%d of %d payments approved\n", approved, o.repeat);
    app.disconnect();
  }
  return status;
}
