// Base64 in both alphabets: the RFC 4648 test vectors, the bytes where the
// two alphabets differ, and what the decoder refuses.
#include <gtest/gtest.h>

#include <string>

#include "common/base64.hpp"

using qbk::common::base64_decode;
using qbk::common::base64_encode;
using qbk::common::base64url_encode;

// Encodes each row in both alphabets and decodes the padded standard form back, then checks that
// malformed text is refused with the exact reason and offset.
TEST(Base64, VectorsInBothForms) {
  struct row {
    std::string bytes, standard, url;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63. Explicit lengths keep the
  // leading zero byte from ending its string early.
  const row rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // 62 and 63 in every place: where the alphabets differ.
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\x00\xff", 2), "AP8=", "AP8"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(base64_encode(r.bytes), r.standard) << r.standard;
    EXPECT_EQ(base64url_encode(r.bytes), r.url) << r.standard;
    auto back = base64_decode(r.standard);
    ASSERT_TRUE(back) << r.standard << ": " << back.error().message;
    EXPECT_EQ(*back, r.bytes) << r.standard;
  }
}

TEST(Base64, DecoderRefusals) {
  struct row {
    const char* text;
    const char* message;
  };
  // The url alphabet and padding before the end are refused. In "Zh==", h is 33, binary 100001;
  // one output byte leaves its low four bits unused, and they must be zero, as in g, 32.
  const row rows[] = {
      {"Zg=", "invalid length 3"},
      {"Zm9v-_==", "invalid byte 45, offset 4"},
      {"Zg==Zm9v", "invalid byte 61, offset 2"},
      {"Zh==", "invalid last symbol, offset 1"},
  };
  for (const auto& r : rows) {
    auto got = base64_decode(r.text);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().message, r.message) << r.text;
  }
}
