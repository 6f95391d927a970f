#include "WrenlingsCore/UnicodeText.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

TEST(UnicodeText, TrimsUnicodeSpaceAndLineBreaksButNothingElse) {
    struct Case {
        std::string_view text, trimmed;
    };
    for (const auto& c :
         {Case{"  142\n", "142"}, Case{"\t\r\n\v\f", ""}, Case{"\u00a0\u2003a b\u3000\u2028", "a b"},
          Case{"\u0085x\u2029", "x"}, Case{"\u200bx", "\u200bx"} /* zero width is not a space */,
          Case{"x \xff", "x \xff"}, Case{"\xe2\x80 x", "\xe2\x80 x"}, Case{"", ""}}) {
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
    }
}

TEST(UnicodeText, ReplacesEachMalformedSequence) {
    EXPECT_EQ(replacingInvalidUTF8("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(replacingInvalidUTF8("a\xff"
                                   "b"),
              "a\ufffd"
              "b");
    EXPECT_EQ(replacingInvalidUTF8("\xc3"), "\ufffd");
    EXPECT_EQ(replacingInvalidUTF8("\xed\xa0\x80"), "\ufffd\ufffd\ufffd") << "a surrogate is not UTF-8";
}

} // namespace
} // namespace wrenlings
