#include "DayOfSales.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/app/Application.h"
#include "platform/core/DispatchQueue.h"

namespace pos {

namespace {

// How long the clerk's phone stays in the background during a sale.
constexpr std::chrono::seconds kBackgroundStay{5};

// What a step of the day had to come to: the payment's outcome and how each of its reads ended.
struct Expected {
  Outcome::Kind kind;
  std::vector<std::string> readEnds;
};

std::string kindText(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::approved:
      return "approved";
    case Outcome::Kind::declined:
      return "declined";
    case Outcome::Kind::error:
      return "error";
  }
  return "?";
}

std::string endsText(const std::vector<std::string>& ends) {
  std::string out;
  for (const auto& e : ends) out += (out.empty() ? "" : ", ") + e;
  return "[" + out + "]";
}

}  // namespace

int runDayOfSales(const Options& options, PointOfSale& app, SimulatedWorld& world) {
  const double amount = static_cast<double>(options.amountCents) / 100.0;
  const bool jack = options.link == Link::audio;
  int failed = 0;
  auto check = [&](const char* what, const Outcome& out, const Expected& expected) {
    const bool ok = out.kind == expected.kind && out.readEnds == expected.readEnds;
    std::printf("day: %-34s %-8s reads %s%s\n", what, kindText(out.kind).c_str(), endsText(out.readEnds).c_str(),
                ok ? "" : "  <- not as expected");
    if (!ok) {
      ++failed;
      std::fprintf(stderr, "error: day step '%s': %s %s (%s), expected %s %s\n", what, kindText(out.kind).c_str(),
                   endsText(out.readEnds).c_str(), out.reason.c_str(), kindText(expected.kind).c_str(),
                   endsText(expected.readEnds).c_str());
    }
  };
  auto sale = [&](const char* what, Card card, PointOfSale::Press press, const Expected& expected) {
    world.useCard(card);
    world.preparePayment();
    check(what, app.pay(amount, std::move(press)), expected);
  };

  const Expected approvedChip{Outcome::Kind::approved, {"APPROVED"}};
  sale("chip sale", Card::chip, {}, approvedChip);
  sale("swiped sale", Card::swipe, {}, Expected{Outcome::Kind::approved, {"swiped"}});
  // The clerk presses "charge" twice: the first read ends cancelled, the second takes the card.
  PointOfSale::Press twice;
  twice.presses = 2;
  // A Corvane reader plays the card to the read that runs; it stays in the slot for the second.
  twice.beforeEachAgain = [&] { world.presentCardAgain(); };
  sale("charge pressed twice", Card::chip, twice, Expected{Outcome::Kind::approved, {"CANCELLED", "APPROVED"}});
  sale("tapped sale", Card::tap, {}, approvedChip);
  // The till's status screen asks for the reader's device information while the customer inserts the card: the
  // sale goes on, and the screen gets its one answer.
  PointOfSale::Press status;
  status.atCardWait = [&] { app.askDeviceData(); };
  sale("device data asked during a sale", Card::chip, status, approvedChip);
  const auto answers = std::count(app.calls().begin(), app.calls().end(), "didReceiveDeviceInfo");
  if (answers != 1) {
    ++failed;
    std::fprintf(stderr, "error: day step 'device data asked during a sale': %d device information answers\n",
                 static_cast<int>(answers));
  }

  // The link goes while the reader waits for the card: the read ends with a device error, and nothing more.
  PointOfSale::Press lost;
  lost.atCardWait = [&] {
    if (jack) {
      world.unplugJack();
    } else {
      app.hangUp();
    }
  };
  sale(jack ? "jack unplugged during a sale" : "reader hung up during a sale", Card::chip, lost,
       Expected{Outcome::Kind::error, {"DEVICE-ERROR"}});
  if (jack) world.replugJack();
  const auto address = world.readerAddress();
  if (auto why = app.connect(address.text, address.byDeviceId)) {
    std::fprintf(stderr, "error: day: connecting the reader again: %s\n", why->c_str());
    return 2;
  }
  sale("sale after connecting again", Card::chip, {}, approvedChip);
  // The clerk hangs the reader up right after a sale and connects it again at once, before its link is heard to go:
  // the next sale runs on the new link.
  app.hangUp();
  if (auto why = app.connect(address.text, address.byDeviceId)) {
    std::fprintf(stderr, "error: day: connecting the reader again after hanging up: %s\n", why->c_str());
    return 2;
  }
  sale("sale after a hang-up and connect", Card::chip, {}, approvedChip);
  // The clerk changes to the phone's other reader for a sale, and back to this one for the next: what the reader
  // given up says as it goes (a Bluetooth link reported gone late) is not the next sale's.
  auto switchTo = [&](Reader reader, Link link) {
    world.useReader(reader, link);
    const auto to = world.readerAddress();
    auto why = app.switchReader(reader, link, to.text, to.byDeviceId);
    if (why) std::fprintf(stderr, "error: day: changing to the %s reader over %s: %s\n", nameOf(reader).c_str(),
                          nameOf(link).c_str(), why->c_str());
    return !why;
  };
  const auto [otherReader, otherLink] = SimulatedWorld::otherReaderFor(options.reader, options.link);
  if (!switchTo(otherReader, otherLink)) return 2;
  sale("sale on the other reader", Card::chip, {}, approvedChip);
  if (!switchTo(options.reader, options.link)) return 2;
  sale("sale back on the first reader", Card::chip, {}, approvedChip);
  if (options.reader == Reader::corvane) {
    // A Corvane reader has two links: the clerk moves it from the one it is on to the other and back, a sale on
    // each; the manager closes the old link before it opens the new one.
    const Link otherCorvaneLink = jack ? Link::ble : Link::audio;
    if (!switchTo(Reader::corvane, otherCorvaneLink)) return 2;
    sale("sale on the other link", Card::chip, {}, approvedChip);
    if (!switchTo(Reader::corvane, options.link)) return 2;
    sale("sale back on the first link", Card::chip, {}, approvedChip);
    // The clerk's phone goes to the background while the customer inserts the card and is back 5 s later, within
    // the wait after which a jack reader's audio stops: the sale goes on.
    PointOfSale::Press away;
    away.atCardWait = [&] {
      platform::app::Application::shared().enterBackground();
      platform::mainQueue().asyncAfter(kBackgroundStay, [] { platform::app::Application::shared().enterForeground(); });
    };
    sale("background during a sale", Card::chip, away, approvedChip);
  }
  std::printf("day: %s\n", failed == 0 ? "every step as expected" : "some steps not as expected");
  return failed == 0 ? 0 : 2;
}

}  // namespace pos
