/*
 * Checks the UnicodeText helpers. Comparison treats canonically equivalent text as equal but
 * orders by scalar value, with case kept. Case mapping ignores the C locale, trimming removes only
 * Unicode white space and line breaks, and each malformed UTF-8 sequence is replaced with U+FFFD.
 */
#include "WrenlingsCore/UnicodeText.h"

#include <gtest/gtest.h>

#include <clocale>

namespace wrenlings {
namespace {

const char* composed = "Caf\xC3\xA9";    // "Café" with U+00E9
const char* decomposed = "Cafe\xCC\x81"; // "Café" with e + U+0301

TEST(UnicodeText, CanonicallyEquivalentTextIsEqualAndCaseStillCounts) {
    EXPECT_TRUE(UnicodeText::same(composed, decomposed));
    EXPECT_FALSE(UnicodeText::less(composed, decomposed));
    EXPECT_FALSE(UnicodeText::less(decomposed, composed));
    EXPECT_FALSE(UnicodeText::same("kapi", "Kapi"));
    EXPECT_TRUE(UnicodeText::less("Kapi", "kapi")) << "by scalar value: upper case first";
    EXPECT_TRUE(UnicodeText::less("Zed", "\xC3\x89lan")) << "no locale collation";
    EXPECT_EQ(UnicodeText::canonical(decomposed), composed);
}

TEST(UnicodeText, CaseMappingsIgnoreTheLocale) {
    // setlocale returns null where the locale is not installed; the test still runs, but then it
    // does not show the locale being ignored.
    std::setlocale(LC_ALL, "tr_TR.UTF-8"); // where present, a locale that would map i to a dotted I
    EXPECT_EQ(UnicodeText::uppercasingFirst("rests your eyes"), "Rests your eyes");
    EXPECT_EQ(UnicodeText::uppercasingFirst("istanbul"), "Istanbul");
    EXPECT_EQ(UnicodeText::uppercasingFirst("\xC3\xA4rger Ab"), "\xC3\x84rger Ab");
    EXPECT_EQ(UnicodeText::uppercasingFirst(""), "");
    EXPECT_EQ(UnicodeText::lowercased("Stretch Breaks"), "stretch breaks");
    // The first letter of each word is raised and the rest lowered, and runs of spaces are kept as
    // they are.
    EXPECT_EQ(UnicodeText::capitalizedWords("late SNACK  time"), "Late Snack  Time");
    EXPECT_EQ(UnicodeText::capitalizedWords("lunch"), "Lunch");
    EXPECT_EQ(UnicodeText::capitalizedWords(""), "");
    // The locale is reset so that later tests in the same process do not run under it.
    std::setlocale(LC_ALL, "C");
}

TEST(UnicodeText, TrimsUnicodeSpaceAndLineBreaksButNothingElse) {
    struct Case {
        std::string_view text, trimmed;
    };
    for (const auto& c :
         {Case{"  142\n", "142"}, Case{"\t\r\n\v\f", ""}, Case{"\u00a0\u2003a b\u3000\u2028", "a b"},
          Case{"\u0085x\u2029", "x"}, Case{"\u200bx", "\u200bx"} /* zero width is not a space */,
          Case{"x \xff", "x \xff"}, Case{"\xe2\x80 x", "\xe2\x80 x"}, Case{"", ""}}) {
        EXPECT_EQ(UnicodeText::trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
    }
}

TEST(UnicodeText, ReplacesEachMalformedSequence) {
    EXPECT_EQ(UnicodeText::replacingInvalidUTF8("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(UnicodeText::replacingInvalidUTF8("a\xff"
                                                "b"),
              "a\ufffd"
              "b");
    // A lead byte cut off at the end becomes one replacement character.
    EXPECT_EQ(UnicodeText::replacingInvalidUTF8("\xc3"), "\ufffd");
    EXPECT_EQ(UnicodeText::replacingInvalidUTF8("\xed\xa0\x80"), "\ufffd\ufffd\ufffd")
        << "a surrogate is not UTF-8";
}

} // namespace
} // namespace wrenlings
