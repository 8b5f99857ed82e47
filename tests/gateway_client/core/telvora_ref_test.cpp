#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gateway_client/core/TelvoraRef.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "gateway_client/model/TelvoraTxn.h"
#include "tests/gateway_client/model/RecordTestSupport.h"

using namespace record_test;

namespace {

std::shared_ptr<TelvoraTxn> txnWith(const std::string& links) {
  return decode<TelvoraTxn>(withBase(R"({"id":"t1",)" + links + "}"));
}

}  // namespace

// How each form of a link decodes: kept as the id alone, or whole, or empty; an id-only link builds the same record
// a bare id always stood for.
TEST(TelvoraRef, DecodedLinks) {
  struct Row {
    const char* links;
    bool present;
    bool idOnly;
  };
  for (const Row& row : std::vector<Row>{
           {R"("fortxn":"t0")", true, true},
           {R"("fortxn":{"id":"t0","total":5,"creator":"l1","modifier":"l1"})", true, false},
           {R"("fortxn":null)", false, false},
           {R"("fortxn":7)", false, false},  // optional: an unreadable link stays empty
       }) {
    SCOPED_TRACE(row.links);
    const auto txn = txnWith(row.links);
    const TelvoraRef<TelvoraTxn>& link = txn->fortxn;
    EXPECT_EQ(static_cast<bool>(link), row.present);
    EXPECT_EQ(link == nullptr, !row.present);
    EXPECT_EQ(link.unbuiltId() != nullptr, row.idOnly);
    if (!row.present) {
      EXPECT_EQ(link.get(), nullptr);
      continue;
    }
    if (row.idOnly) {
      EXPECT_EQ(*link.unbuiltId(), "t0");
      // Writing the record back keeps the link light.
      EXPECT_EQ(encoded(*txn)["fortxn"], "t0");
      EXPECT_NE(link.unbuiltId(), nullptr);
      EXPECT_EQ(encoded(*link), encoded(TelvoraTxn(std::string("t0"))));
      EXPECT_FALSE(link->creator);
      EXPECT_EQ(link.unbuiltId(), nullptr);  // built now
    } else {
      EXPECT_EQ(link->total, 5);
    }
    EXPECT_EQ(link->id, "t0");
    EXPECT_EQ(link.get(), &*link);  // one record, however it is reached
    EXPECT_EQ(encoded(*txn)["fortxn"], "t0");
  }
}

TEST(TelvoraRef, BuiltRecordIsTheOneWrittenBack) {
  const auto txn = txnWith(R"("fortxn":"t0")");
  txn->fortxn->id = "t9";
  EXPECT_EQ(encoded(*txn)["fortxn"], "t9");
}

TEST(TelvoraRef, ConvertsLikeSharedPtr) {
  auto txn = txnWith(R"("fortxn":"t0")");
  TelvoraRef<TelvoraTxn> copy = txn->fortxn;  // copied before the record is built: both see one record
  std::shared_ptr<TelvoraTxn> shared = txn->fortxn;
  EXPECT_EQ(shared.get(), copy.get());
  EXPECT_EQ(copy, txn->fortxn);

  // The shared_ptr keeps the record alive after every link to it is gone.
  txn->fortxn = nullptr;
  copy.reset();
  EXPECT_FALSE(txn->fortxn);
  EXPECT_EQ(shared->id, "t0");

  auto whole = std::make_shared<TelvoraTxn>(std::string("t2"));
  txn->fortxn = whole;
  EXPECT_EQ(txn->fortxn.get(), whole.get());
  EXPECT_EQ(std::shared_ptr<TelvoraTxn>(txn->fortxn), whole);
  EXPECT_EQ(txn->fortxn.unbuiltId(), nullptr);
  EXPECT_NE(txn->fortxn, nullptr);
  EXPECT_NE(nullptr, txn->fortxn);
}

// Real threads reading one unbuilt link at once all get the one record (run under ThreadSanitizer too).
TEST(TelvoraRef, ConcurrentFirstReadsBuildOneRecord) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 100; ++round) {
    const auto link = TelvoraRef<TelvoraLogin>::byId("l1");
    std::atomic<int> ready{0};
    std::vector<TelvoraLogin*> seen(kThreads);
    std::vector<std::shared_ptr<TelvoraLogin>> shared(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (t % 2 == 0) {
          seen[t] = link.get();
        } else {
          shared[t] = link;
          seen[t] = shared[t].get();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (TelvoraLogin* record : seen) ASSERT_EQ(record, link.get());
    ASSERT_EQ(link->id, "l1");
  }
}
