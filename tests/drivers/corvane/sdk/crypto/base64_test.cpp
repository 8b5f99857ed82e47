// Base64 against RFC 4648 section 10, and the decoder's stops and refusals.
#include <gtest/gtest.h>

#include <string>

#include "drivers/corvane/sdk/crypto/Base64.h"

namespace morvask {
namespace {

using platform_bytes = std::vector<uint8_t>;

// Encodes and decodes short texts, then walks the decoder through the points where it stops early
// or refuses. from64tobits returns the number of bytes written, or -1 on refusal, and its last
// argument caps the decoded size, with 0 meaning no cap. The output span's own size is a second
// bound, checked whatever the cap is.
platform_bytes bytesOf(std::string_view s) { return platform_bytes(s.begin(), s.end()); }

TEST(Base64, Rfc4648TestVectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                                                         {"abc", "YWJj"}};
  EXPECT_EQ(to64frombits({}), "");
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(to64frombits(bytesOf(plain)), text);
    EXPECT_EQ(getEncodedLength(std::string_view(plain).size()), std::string_view(text).size());
    platform_bytes out(16);
    const int n = from64tobits(out, text, 0);
    ASSERT_EQ(n, static_cast<int>(std::string_view(plain).size())) << text;
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), plain);
  }
}

TEST(Base64, DecoderStopsAndRefusals) {
  platform_bytes out(16);
  EXPECT_EQ(from64tobits(out, "", 0), -1) << "empty text";
  EXPECT_EQ(from64tobits(out, "YWJj", 0), 3);
  EXPECT_EQ(from64tobits(out, "YW Jj", 0), -1) << "a blank inside a group";
  EXPECT_EQ(from64tobits(out, "YWJ", 0), -1) << "a group cut short";
  EXPECT_EQ(from64tobits(out, "=WJj", 0), -1) << "padding first";
  EXPECT_EQ(from64tobits(out, "+ YWJj", 0), 3) << "a leading plus and blank is skipped";
  // A carriage return in first place gives 0 bytes, unlike empty text, which gives -1.
  EXPECT_EQ(from64tobits(out, "\rYWJj", 0), 0);
  EXPECT_EQ(from64tobits(out, "YWJj\rZm9v", 0), 3) << "a carriage return ends the text";
  EXPECT_EQ(from64tobits(out, "Zg==Zm9v", 0), 1) << "a padded group ends the text";
  // The text decodes to 6 bytes, so a cap of 4 refuses it and a cap of 6 lets it through.
  EXPECT_EQ(from64tobits(out, "Zm9vYmFy", 4), -1) << "past the limit";
  EXPECT_EQ(from64tobits(out, "Zm9vYmFy", 6), 6);
  platform_bytes small(5, 0xEE);
  EXPECT_EQ(from64tobits(small, "Zm9vYmFy", 0), -1) << "past the output's room";
  // The fourth byte was written before the refusal, so after -1 the output may hold part of the
  // text and must not be taken as unchanged.
  EXPECT_EQ(small[3], 'b');
  EXPECT_EQ(small.size(), 5u);
}

}  // namespace
}  // namespace morvask
