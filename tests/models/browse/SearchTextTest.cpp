/*
 * Checks the text helpers behind browse search: trimming with two character sets, case- and
 * accent-insensitive matching, and lowercasing that ignores the locale. Each test is table-driven
 * and streams the input into the failure message, so a failing row names itself.
 */
#include "WrenlingsUI/models/browse/SearchText.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using SearchText::Trim;

// Trim::spaces removes horizontal spaces only, so a line break ("\n", U+2028) survives it, while
// whitespaceAndNewlines removes both kinds; inner spaces are never touched, and neither set counts
// a byte order mark as white space.
TEST(SearchText, TrimSets) {
    struct Case {
        const char* text;
        Trim set;
        const char* expected;
    };
    for (const Case& c : {
             Case{"  cat  ", Trim::whitespaceAndNewlines, "cat"},
             Case{"\t\n cat\r\n", Trim::whitespaceAndNewlines, "cat"},
             Case{"\u00a0cat\u2028\u0085", Trim::whitespaceAndNewlines,
                  "cat"}, // no-break space, line separator, NEL
             Case{"\u3000cat\u2003", Trim::whitespaceAndNewlines, "cat"}, // ideographic and em spaces
             Case{"\n", Trim::whitespaceAndNewlines, ""},
             Case{"\n", Trim::spaces, "\n"}, // line breaks are not spaces
             Case{" \t\u00a0cat \u2003", Trim::spaces, "cat"},
             Case{"\u2028cat", Trim::spaces, "\u2028cat"},
             Case{"a b", Trim::spaces, "a b"},
             Case{"\ufeffcat", Trim::whitespaceAndNewlines,
                  "\ufeffcat"}, // a byte order mark is not white space
             Case{"", Trim::spaces, ""},
         }) {
        // The text is streamed after the check so that a failing row can be found among the cases.
        EXPECT_EQ(SearchText::trimmed(c.text, c.set), c.expected) << c.text;
    }
}

TEST(SearchText, MalformedBytesStopTheTrim) {
    // The spaces on both sides go, but the byte that is not valid UTF-8 is kept, so trimming from
    // either end stops at it instead of dropping it or rejecting the text.
    EXPECT_EQ(SearchText::trimmed(" \xff ", Trim::whitespaceAndNewlines), "\xff");
}

// Both sides are folded for case and accents and compared in composed form, so "Zoe" followed by a
// combining diaeresis matches "zoë". An empty query matches any text, and "owls" fails because the
// text holds only "owl".
TEST(SearchText, MatchesIgnoringCaseAndAccents) {
    struct Case {
        const char* text;
        const char* query;
        bool matches;
    };
    for (const Case& c : {
             Case{"café crème", "CAFE", true},
             Case{"CAFÉ", "café", true},
             Case{"Zoë", "zoe", true},
             Case{"Zoe\u0308", "zoë", true}, // decomposed in the text, composed in the query
             Case{"Ångström", "angstrom", true},
             Case{"Sleepy owl", "owl", true},
             Case{"Sleepy owl", "owls", false},
             Case{"naïve", "naive", true},
             Case{"plain", "", true},
         }) {
        EXPECT_EQ(SearchText::matches(c.text, c.query), c.matches) << c.text << " / " << c.query;
    }
}

TEST(SearchText, LowercaseIsTheSameInEveryLocale) {
    // A Turkish-style mapping would give a dotless i here; the result must be the same whatever
    // the current locale is.
    EXPECT_EQ(SearchText::lowercased("Ivy"), "ivy"); // no dotless i
    EXPECT_EQ(SearchText::lowercased("ÉCLAIR"), "éclair");
    // An E followed by a combining acute comes back as the single composed é.
    EXPECT_EQ(SearchText::lowercased("E\u0301"), "\u00e9"); // composed afterwards
}

} // namespace
} // namespace wrenlings
