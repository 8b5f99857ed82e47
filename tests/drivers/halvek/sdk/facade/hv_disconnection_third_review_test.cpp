// The facade's disconnection report on its way to the delegate while the application asks for connections: a report
// of a connection made before the last connect asked never reaches the delegate, however many such reports and
// connects there are and whichever connect call is used; the report of the connection asked last reaches it once,
// even in the same turn. A call that neither starts nor ends a connection (a scan) leaves a report alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "tests/drivers/halvek/sdk/facade/HVFacadeTestSupport.h"

namespace {

using namespace hv_test;
using Strings = std::vector<std::string>;

const std::string kUuid = "00000000-0000-0000-0000-000000000000";

class DisconnectionThirdReview : public FacadeFixture {
 protected:
  // A disconnection report raised now, stamped with the connection it belongs to.
  static Dictionary stamped() {
    auto& links = drennik::ZazEvezov3_ConnectionManagement::shared();
    return wrapper("PS_onBTDisconnected:isReset:callFrom:",
                   {{drennik::ZazEvezov3_ConnectionManagement::kWrapper_ConnectionCount, links.connectionCount()}});
  }
  int disconnectionsHeard() const {
    const Strings calls = delegate->calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "onBTDisconnected()"));
  }
};

TEST_F(DisconnectionThirdReview, OnlyTheLastConnectionsReportReachesTheDelegate) {
  const auto raise = [] { facade().onZazEvezovGenericCallback(stamped()); };
  const auto connectV4 = [] { facade().connectBTv4withUUID(kUuid, 1); };
  const auto connectSerial = [] { facade().connectBTWithUUID(kUuid, "SN0001"); };
  const auto scan = [] { facade().scanBTv4({"HALVEK READER"}); };
  struct Case {
    const char* name;
    std::vector<std::function<void()>> acts;  // in one turn of the main queue
    int delivered;
  };
  const std::vector<Case> cases = {
      {"two reports of the earlier connection then a connect", {raise, raise, connectV4}, 0},
      {"a report then two connects", {raise, connectV4, connectV4}, 0},
      {"a report then a connect naming a serial number", {raise, connectSerial}, 0},
      {"a report, a connect, then the new connection's report", {raise, connectV4, raise}, 1},
      {"a report, a connect, then the new connection's report twice", {raise, connectV4, raise, raise}, 1},
      {"a report then a scan", {raise, scan}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connectV4();  // a connection under way, its gate open
    settle();
    delegate->clear();
    for (const auto& act : c.acts) act();
    settle();
    EXPECT_EQ(disconnectionsHeard(), c.delivered) << ::testing::PrintToString(delegate->calls());
    facade().stopScanBTv4();
    settle();
  }
}

// After the earlier connection's report was dropped, the connection asked last still has its one report.
TEST_F(DisconnectionThirdReview, TheNewConnectionKeepsItsOneReport) {
  facade().connectBTv4withUUID(kUuid, 1);
  settle();
  delegate->clear();
  facade().onZazEvezovGenericCallback(stamped());
  facade().connectBTWithUUID(kUuid);
  settle();
  EXPECT_EQ(disconnectionsHeard(), 0);
  delegate->clear();
  facade().onZazEvezovGenericCallback(stamped());
  settle();
  EXPECT_EQ(disconnectionsHeard(), 1);
  delegate->clear();
  facade().onZazEvezovGenericCallback(stamped());
  settle();
  EXPECT_EQ(disconnectionsHeard(), 0) << "one disconnection per connection";
}

}  // namespace
