/*
 * Runs a key-value settings store first in memory, through the process-wide instance, then against
 * a file. The fixture gives each test a path built from its own name and resets the shared store
 * before and after, so keys do not carry over between tests. Reloading is checked by pointing a
 * second UserDefaults at the same path while the first is still in use; no save call comes
 * between, so a change must already be in the file when its setter returns.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("defaults-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json"))
                .string();
    std::remove(path_.c_str());
    UserDefaults::standard().resetForTesting();
  }
  void TearDown() override {
    UserDefaults::standard().resetForTesting();
    std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(UserDefaultsTest, TypedAccessWithPlatformDefaultsForMissingKeys) {
  UserDefaults& d = UserDefaults::standard();
  EXPECT_FALSE(d.boolForKey("missing"));
  EXPECT_EQ(d.integerForKey("missing"), 0);
  EXPECT_EQ(d.doubleForKey("missing"), 0.0);
  EXPECT_FALSE(d.stringForKey("missing"));
  d.setBool("b", true);
  d.setInteger("i", 42);
  d.setDouble("d", 1.5);
  d.setString("s", "reader-1");
  EXPECT_TRUE(d.boolForKey("b"));
  EXPECT_EQ(d.integerForKey("i"), 42);
  EXPECT_EQ(d.doubleForKey("i"), 42.0);
  // Numbers convert between each other, 1.5 losing its fraction to give 1, but a number is not
  // turned into text: "i" has no string reading.
  EXPECT_EQ(d.integerForKey("d"), 1);
  EXPECT_EQ(d.stringForKey("s"), "reader-1");
  EXPECT_FALSE(d.stringForKey("i"));
  d.remove("s");
  EXPECT_FALSE(d.contains("s"));
}

TEST_F(UserDefaultsTest, PersistsEveryChangeAndReloads) {
  UserDefaults& d = UserDefaults::standard();
  ASSERT_TRUE(d.persistTo(path_));
  d.setString("lastReader", "HALVEK-01");
  d.setValue("list", Value(Array{Value(1), Value("two"), Value(Bytes{0x00, 0xAB}), Value(2.5)}));
  d.setBool("flag", true);
  // Set and then removed, so the reload shows that removals reach the file too.
  d.remove("flag");

  UserDefaults reloaded;
  ASSERT_TRUE(reloaded.persistTo(path_));
  EXPECT_EQ(reloaded.stringForKey("lastReader"), "HALVEK-01");
  EXPECT_EQ(reloaded.valueForKey("list"), d.valueForKey("list"));
  EXPECT_FALSE(reloaded.contains("flag"));
}

TEST_F(UserDefaultsTest, DamagedFileIsReportedAndIgnored) {
  {
    std::ofstream out(path_);
    out << "{ not json";
  }
  UserDefaults d;
  // The failed load still leaves the path bound, which is why the setInteger below can write
  // there.
  EXPECT_FALSE(d.persistTo(path_));
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  d.setInteger("n", 3);  // overwrites the damaged file with a sound one
  UserDefaults reloaded;
  EXPECT_TRUE(reloaded.persistTo(path_));
  EXPECT_EQ(reloaded.integerForKey("n"), 3);
}

}  // namespace
}  // namespace platform
