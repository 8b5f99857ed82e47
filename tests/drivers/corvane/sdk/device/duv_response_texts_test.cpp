// Texts of response codes and kernel display messages from the bundle's table files, and the fixed texts when a
// bundle, file, line or column is missing.
#include "drivers/corvane/sdk/device/DUV_ResponseTexts.h"
#include "tests/drivers/corvane/sdk/device/DispatcherTestSupport.h"

namespace duv_test {
namespace {

namespace duv = morvask::duv;
using Strings = std::vector<std::string>;

class TextsTest : public ::testing::Test {};

TEST_F(TextsTest, ResponseCodesMatchByPrefixAndSkipLinesOfAnotherShape) {
  BundleDir bundle(Files{
      {"errors-EN.err", "0000\tSuccess\n00AB\tthree\tfields\n00ab\tAB text\n000A\tTen\n1234\tBig\nFFFF\tLast\n"},
      {"grsiStatusCodes-EN.err", "0000\tReVO success\n"},
  });
  struct Case {
    int64_t code;
    std::string text;
  };
  const Case cases[] = {{0, "Success"},        {0xAB, "AB text"}, {0xFFFF, "Last"}, {0x65, duv::kTextNoEntry},
                        {0x10000, duv::kTextNotDefined}, {-1, duv::kTextNotDefined}};
  for (const auto& c : cases) EXPECT_EQ(duv::getResponseCodeString(c.code, 0), c.text) << c.code;
  // The ReVOdank2 readers read their own file.
  EXPECT_EQ(duv::getResponseCodeString(0, 8), "ReVO success");
  // From bytes: one byte is its value, two or more the first two high byte first.
  EXPECT_EQ(duv::getResponseCodeStringData(Bytes{0x0A}, 0), "Ten");
  EXPECT_EQ(duv::getResponseCodeStringData(Bytes{0x12, 0x34, 0x56}, 0), "Big");
  EXPECT_EQ(duv::getResponseCodeStringData(Bytes{}, 0), "");
  // Only the low byte of the number counts: 1234 asks for 0034.
  EXPECT_EQ(duv::getResponseCodeStringFromInt(0x120A, 0), "Ten");
}

TEST_F(TextsTest, KernelMessagesByPrefixAndColumns) {
  BundleDir bundle(Files{{"KernelLCD.kmsg", "12\tM12\tTwelve\n1\tM1\tOne\tUn\tUno\tYi\n2\tM2\tTwo\tDeux\n"},
                         {"ResourceVersion.txt", "2.5.1"}});
  // The line for 12 comes first and begins with "1".
  EXPECT_EQ(duv::getLCDMessage(1), (Strings{"M12", "Twelve"}));
  EXPECT_EQ(duv::getLCDMessage(2), (Strings{"M2", "Two", "Deux"}));
  EXPECT_EQ(duv::getLCDMessage(3), (Strings{duv::kTextNoEntry}));
  EXPECT_EQ(duv::getLCDMessage(35), (Strings{duv::kTextNotDefined}));
  EXPECT_EQ(duv::getLCDMessage(-1), (Strings{duv::kTextNotDefined}));
  EXPECT_EQ(duv::getResourceBundleVersion(), "2.5.1");
}

TEST_F(TextsTest, MissingBundleOrFilesGiveTheFixedTexts) {
  {
    BundleDir empty(Files{{"other.txt", "x"}});
    EXPECT_EQ(duv::getResponseCodeString(0, 0), duv::kTextNoFile);
    EXPECT_EQ(duv::getLCDMessage(1), (Strings{duv::kTextNoFile}));
    EXPECT_FALSE(duv::getResourceBundleVersion());
  }
  BundleDir emptyFile(Files{{"errors-EN.err", ""}});
  EXPECT_EQ(duv::getResponseCodeString(0, 0), duv::kTextNoFile);
  morvask::DUVUtility::setResourceDirectory("/nonexistent-dir");
  EXPECT_EQ(duv::getResponseCodeString(0, 0), duv::kTextNoFile);
  EXPECT_EQ(duv::getResponseCodeString(70000, 0), duv::kTextNotDefined);
}

TEST_F(TextsTest, TheShippedTablesAnswer) {
  morvask::DUVUtility::setResourceDirectory(std::string(MORVASK_RESOURCES_DIR));
  EXPECT_EQ(duv::getResponseCodeString(0xFF01, 0), "No reader connected");
  EXPECT_EQ(duv::getResponseCodeString(0x0004, 8), "CRC error in frame");
  EXPECT_EQ(duv::getLCDMessage(9), (Strings{"MSG_09", "Enter PIN", "Saisir le code", "Introduzca el PIN", "请输入密码"}));
  // The shipped table lists 1 before 10 to 19, so 1 finds its own line.
  EXPECT_EQ(duv::getLCDMessage(1)[1], "Amount");
  EXPECT_TRUE(duv::getResourceBundleVersion());
  morvask::DUVUtility::setResourceDirectory("/nonexistent-dir");
}

}  // namespace
}  // namespace duv_test
