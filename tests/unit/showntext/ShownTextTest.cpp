// ShownTextTest.cpp - the one rule by which names are shown: control
// characters and the characters that turn the text's direction escaped,
// everything else as it is, in UTF-8 and in wide text alike.
#include "ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TShownCase {
  const char *name;
  std::u32string text; // as code points, made UTF-8 and wide below
  std::string shown;   // ASCII
};

void PrintTo(const TShownCase &c, std::ostream *out) { *out << c.name; }

std::string Utf8(const std::u32string &text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Wide(const std::u32string &text) { return std::wstring(text.begin(), text.end()); }

class ShownTextRule : public testing::TestWithParam<TShownCase> {};

TEST_P(ShownTextRule, EscapesControlAndDirectionCharacters) {
  const TShownCase &c = GetParam();
  EXPECT_EQ(shown_text::Escaped(Utf8(c.text)), c.shown);
  const std::wstring wide = shown_text::Escaped(Wide(c.text));
  EXPECT_EQ(std::string(wide.begin(), wide.end()), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownTextRule,
    testing::Values(
        TShownCase{"Plain", U"setup.exe", "setup.exe"},
        TShownCase{"RightToLeftOverride", U"setup\u202Eexe.txt", "setup\\u202Eexe.txt"},
        TShownCase{"EmbeddingsAndOverrides", U"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        TShownCase{"Isolates", U"a\u2066b\u2067c\u2068d\u2069", "a\\u2066b\\u2067c\\u2068d\\u2069"},
        TShownCase{"Marks", U"\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},
        TShownCase{"ControlCharacters", U"a\tb\nc\x7F\x01", "a\\x09b\\x0Ac\\x7F\\x01"}),
    [](const testing::TestParamInfo<TShownCase> &info) { return std::string(info.param.name); });

TEST(ShownTextRule, LeavesOtherTextAsItIs) {
  const std::u32string others = U"\u2029\u202F\u2065\u206A\u200D\u061B\u00E9\u65E5\uD55C";
  EXPECT_EQ(shown_text::Escaped(Utf8(others)), Utf8(others));
  EXPECT_EQ(shown_text::Escaped(Wide(others)), Wide(others));
  // Bytes that are no UTF-8 (an ANSI name) pass, also a cut-off lead byte.
  EXPECT_EQ(shown_text::Escaped(std::string("caf\xE9 \xE2\x80")), "caf\xE9 \xE2\x80");
}

} // namespace
