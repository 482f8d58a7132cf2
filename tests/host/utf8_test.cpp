#include "common/utf8.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated three-byte sequence is one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Runs of plain ASCII longer than eight bytes, with what follows or interrupts them.
      {"{\"status\":\"ok\",\"mode\":\"local\"}", "{\"status\":\"ok\",\"mode\":\"local\"}"},
      {"0123456\xC3\xA9"
       "89abcdef",
       "0123456\xC3\xA9"
       "89abcdef"},  // a character across eight bytes
      {"01234567\xFF"
       "89abcdefgh\xE2\x82",
       "01234567\xEF\xBF\xBD"
       "89abcdefgh\xEF\xBF\xBD"},
      {"0123456789abcdef\xF0\x9F\x98\x80!", "0123456789abcdef\xF0\x9F\x98\x80!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\n/usr/bin:/bin\r\n"), "/usr/bin:/bin");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0"
                                    "a b\xE3\x80\x80"),
            "a b");  // no-break space, ideographic space
  EXPECT_EQ(trim_unicode_whitespace(" \n \n"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace kestrune
