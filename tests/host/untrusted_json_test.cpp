/*
 * Checks how deep untrusted JSON may nest before it is refused, by parsing a table of texts into
 * both the default and the ordered JSON type.
 */
#include "common/untrusted_json.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

// For example, nested(2) gives "[[1]]".
std::string nested(std::size_t depth, std::string_view inside = "1") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(UntrustedJson, NestingIsBoundedOutsideStringsOnly) {
  // A wrapper counts as one level, so an object around the bound minus one sits exactly at the
  // bound. After an escaped backslash the next quote does end the string, so the brackets behind
  // it count again.
  const struct {
    const char* what;
    std::string text;
    bool parsed;
  } cases[] = {
      {"at the bound", nested(deepest_untrusted_json), true},
      {"one level deeper", nested(deepest_untrusted_json + 1), false},
      {"objects count as arrays do", R"({"a":)" + nested(deepest_untrusted_json - 1) + "}", true},
      {"an object one level deeper", R"({"a":)" + nested(deepest_untrusted_json) + "}", false},
      {"brackets in a string", "[\"" + std::string(10'000, '[') + "\"]", true},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(10'000, '{') + "\"]", true},
      {"an escaped backslash does", "[\"\\\\\"," + nested(deepest_untrusted_json) + "]", false},
      {"siblings do not add up",
       "[" + nested(deepest_untrusted_json - 1) + "," + nested(deepest_untrusted_json - 1) + "]", true},
      {"deep and never closed", std::string(100'000, '['), false},
  };
  for (const auto& test : cases) {
    nlohmann::json value = parse_untrusted_json(test.text);
    EXPECT_EQ(!value.is_discarded(), test.parsed) << test.what;
    EXPECT_EQ(parse_untrusted_json<nlohmann::ordered_json>(test.text).is_discarded(), !test.parsed)
        << test.what;
  }
  // Shallow text that is malformed is discarded as well, not thrown as an exception.
  EXPECT_TRUE(parse_untrusted_json("{\"a\":").is_discarded());
}

}  // namespace
}  // namespace kestrune
