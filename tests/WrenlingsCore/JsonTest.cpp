/*
 * Checks the json helpers. They turn parsed values into typed results whose errors name the
 * failing path. parse refuses bad text, over-deep nesting and trailing bytes, and write sorts
 * keys, pretty-prints and refuses non-finite numbers. load and readFile read files under a size
 * limit. Numbers must be read and written with a "." whatever the C locale. Failures come back as
 * error strings in std::expected-style results and are never thrown.
 */
#include "WrenlingsCore/Json.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace wrenlings;

namespace {

// Records a test failure for text that should have parsed, but returns a default Value so the test
// can carry on with the remaining checks.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

struct IntCase {
    const char* json;
    std::optional<std::int64_t> expected;
};

// asInt accepts any number whose value is integral, whatever its spelling (1.0, -0.0 or 1e2). It
// refuses fractions, other types, and anything outside int64, whether it is written as an integer
// or as a double. 9.3e18 is past the int64 maximum of about 9.22e18. Every error starts with the
// field name followed by ": ".
TEST(Json, IntegerFieldsTakeOnlyIntegralNumbers) {
    const IntCase cases[] = {
        {"1", 1},
        {"1.0", 1},
        {"-0.0", 0},
        {"1e2", 100},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"1.5", std::nullopt},
        {"\"1\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"9223372036854775808", std::nullopt}, // above int64 as an unsigned literal
        {"9.3e18", std::nullopt},              // above int64 as a double
        {"-9.3e18", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = json::asInt(parsed(c.json), "n");
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << c.json << ": " << result.error();
            EXPECT_EQ(*result, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(result.has_value()) << c.json;
            EXPECT_TRUE(result.error().starts_with("n: ")) << result.error();
        }
    }
}

TEST(Json, NumberFieldsRefuseBooleansStringsAndNonFinite) {
    EXPECT_EQ(json::asNumber(parsed("45"), "x").value(), 45.0);
    EXPECT_EQ(json::asNumber(parsed("45.5"), "x").value(), 45.5);
    for (const char* bad : {"true", "false", "\"45\"", "null", "{}"})
        EXPECT_FALSE(json::asNumber(parsed(bad), "x").has_value()) << bad;
    const double inf = std::numeric_limits<double>::infinity();
    // Infinities and NaN can only be built in code, because parse refuses them. Both asNumber and
    // asInt reject them.
    for (const json::Value& bad : {json::Value(inf), json::Value(-inf), json::Value(std::nan(""))}) {
        EXPECT_FALSE(json::asNumber(bad, "x").has_value());
        EXPECT_FALSE(json::asInt(bad, "x").has_value());
    }
    // Where the caller has its own fallback for non-finite values it can see them.
    EXPECT_TRUE(std::isinf(json::asNumberAllowingNonFinite(json::Value(inf), "x").value()));
    EXPECT_FALSE(json::asNumberAllowingNonFinite(parsed("true"), "x").has_value());
    // Numbers beyond the double range make the document unreadable rather than becoming infinities.
    EXPECT_FALSE(json::parse("[1e400]").has_value());
    EXPECT_FALSE(json::parse("[-1e400]").has_value());
}

// There is no coercion: 1 is not a boolean, "true" is a string, and 1 is not a string.
TEST(Json, BooleansAndStringsAreExact) {
    EXPECT_FALSE(json::asBool(parsed("1"), "b").has_value());
    EXPECT_FALSE(json::asBool(parsed("\"true\""), "b").has_value());
    EXPECT_TRUE(json::asBool(parsed("false"), "b").has_value());
    EXPECT_FALSE(json::asString(parsed("1"), "s").has_value());
}

// The path in an error is the name given to Object::of, a dot, and then the key. The opt readers
// treat a missing key and a null alike as absent, but a value of the wrong type is still an error.
TEST(Json, RequiredAndOptionalMembers) {
    const auto value = parsed(R"({"a": 1, "n": null, "s": "x"})");
    const auto object = json::Object::of(value, "top").value();

    EXPECT_EQ(object.reqInt("a").value(), 1);
    EXPECT_EQ(object.reqInt("missing").error(), "top.missing: required key is missing");
    EXPECT_EQ(object.reqInt("n").error(), "top.n: required value is null");
    EXPECT_EQ(object.reqInt("s").error(), "top.s: expected an integer, found a string");

    EXPECT_EQ(object.optInt("missing").value(), std::nullopt);
    EXPECT_EQ(object.optInt("n").value(), std::nullopt);
    EXPECT_FALSE(object.optInt("s").has_value());
    EXPECT_EQ(object.optString("s").value(), "x");
}

// Array elements are named with [index] and map entries with .key. With no name given to
// Object::of, the path starts at the key itself.
TEST(Json, ContainersNameTheFailingElement) {
    const auto value = parsed(R"({"hours": [8, "9"], "within": {"a": 1, "b": true}})");
    const auto object = json::Object::of(value).value();
    EXPECT_EQ(object.optNumberArray("hours").error(), "hours[1]: expected a number, found a string");
    EXPECT_EQ(object.optNumberMap("within").error(), "within.b: expected a number, found a boolean");
}

TEST(Json, ObjectOfRefusesOtherTypes) {
    for (const char* text : {"[]", "1", "\"x\"", "null", "true"})
        EXPECT_FALSE(json::Object::of(parsed(text)).has_value()) << text;
}

TEST(Json, ParseReportsInvalidDocumentsWithoutThrowing) {
    for (const char* text : {"", "{", "{\"a\": }", "[1,]", "\xff\xfe"})
        EXPECT_FALSE(json::parse(text).has_value()) << text;
}

// A record with one required integer, to drive the whole-document helpers.
struct Counter {
    // Defaults to zero, but fromJson always sets it from the required "count" key.
    std::int64_t count = 0;
    // Errors from Object::of and reqInt are passed on unchanged, which is why the load test sees
    // "count: …" with no file path.
    static json::Result<Counter> fromJson(const json::Value& value) {
        auto object = json::Object::of(value);
        if (!object)
            return std::unexpected(object.error());
        auto count = object->reqInt("count");
        if (!count)
            return std::unexpected(count.error());
        return Counter{*count};
    }
};

// load reports errors in three different shapes. A decoding error is passed through as it is, text
// that is not JSON gets "not valid JSON: ", and a file that cannot be read, whether missing or a
// directory, is prefixed with its path and ": ".
TEST(Json, LoadReadsTheWholeFileAndPassesErrorsOn) {
    const wrenlings::testing::TempDir temp;
    temp.write("good.json", R"({"count": 3, "other": [1, 2]})");
    temp.write("bad.json", R"({"count": "3"})");
    temp.write("torn.json", R"({"count": 3)");
    // A directory with a .json name, so that opening it succeeds by name but reading it fails.
    std::filesystem::create_directories(temp / "folder.json");

    EXPECT_EQ(json::load<Counter>(temp / "good.json").value().count, 3);
    EXPECT_EQ(json::load<Counter>(temp / "bad.json").error(), "count: expected an integer, found a string");
    EXPECT_TRUE(json::load<Counter>(temp / "torn.json").error().starts_with("not valid JSON: "));
    for (const char* name : {"missing.json", "folder.json"}) {
        const auto path = (temp / name).string();
        const auto result = json::load<Counter>(temp / name);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_TRUE(result.error().starts_with(path + ": ")) << result.error();
    }
    // decode works on text, and an array fails because Counter needs an object.
    EXPECT_FALSE(json::decode<Counter>("[]").has_value());
}

// Keys are written in sorted order at every level, with a two-space indent per level. An empty
// array is written as [] and there is no trailing newline.
TEST(Json, WriteSortsKeysAndPrettyPrints) {
    const json::Value value = {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1.5}}}, {"mid", json::Value::array()}};
    const auto text = json::write(value).value();
    EXPECT_EQ(text,
              "{\n  \"alpha\": {\n    \"a\": 1.5,\n    \"b\": 2\n  },\n  \"mid\": [],\n  \"zeta\": 1\n}");
}

// A non-finite number nested two levels deep still makes the whole write fail. A large finite
// number such as 1e300 is fine.
TEST(Json, WriteRefusesNonFiniteNumbersAnywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(json::write(json::Value(nan)).has_value());
    EXPECT_FALSE(json::write(json::Value{{"a", {{"b", json::Value::array({1.0, inf})}}}}).has_value());
    EXPECT_TRUE(json::write(json::Value{{"a", 1e300}}).has_value());
}

// Nests empty arrays depth deep; for example, arrays(2) is "[[]]".
std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Exactly maxDepth levels can be parsed and written again, and one level more is refused. Depth is
// counted over the whole document, so maxDepth arrays under a key of the top object make one level
// too many. 50,000 levels are refused with the same message.
TEST(Json, NestingPastTheLimitIsNeitherReadNorWritten) {
    std::string objects;
    // Opens maxDepth + 1 objects, since the loop runs from 0 to maxDepth inclusive, and the next
    // line closes each of them.
    for (std::size_t i = 0; i <= json::maxDepth; ++i)
        objects += R"({"a":)";
    objects += "1" + std::string(json::maxDepth + 1, '}');
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    } const cases[] = {
        {"arrays at the limit", arrays(json::maxDepth), true},
        {"arrays one past it", arrays(json::maxDepth + 1), false},
        {"objects one past it", objects, false},
        {"deep under one key of a flat document", R"({"x": 1, "y": )" + arrays(json::maxDepth) + "}", false},
        {"50,000 deep", arrays(50'000), false},
    };
    // The refusal message names 256 as the limit.
    const std::string refused = "not valid JSON: nested deeper than 256 levels";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = json::parse(c.text);
        if (!c.readable) {
            EXPECT_EQ(value.error(), refused);
            continue;
        }
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_TRUE(json::write(*value).has_value());
    }

    // A value built in code is held to the same depth; the check itself does not recurse past it.
    json::Value deep = 1;
    // Each pass moves the previous value inside a new one-element array, so the value ends 50,000
    // arrays deep without ever being parsed.
    for (int i = 0; i < 50'000; ++i) {
        json::Value outer = json::Value::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_EQ(json::write(deep).error(), "nested deeper than 256 levels");
    // An array that parsed at the limit becomes one level too deep once it is wrapped in an
    // object.
    EXPECT_EQ(json::write(json::Value{{"a", json::parse(arrays(json::maxDepth)).value()}}).error(),
              "nested deeper than 256 levels");
}

// Only white space may follow the top value. A NUL byte, even one inside a string or one before a
// second value, makes the text unreadable. The error gives the NUL's byte offset: in "[1]\0" it is
// 3, the first byte after "[1]".
TEST(Json, NothingButWhiteSpaceMayFollowTheValue) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    } const cases[] = {
        {"white space", "{\"a\": 1} \n\t\r\n"s, true},
        {"NUL bytes", "{\"a\": 1}"s + std::string(4096, '\0'), false},
        {"one NUL byte", "[1]\0"s, false},
        {"a second value after a NUL byte", "{}\0{}"s, false},
        {"a NUL byte inside a string", "[\"a\0b\"]"s, false},
        {"a second value", "{} {}"s, false},
        {"text", "[1] x"s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::parse(c.text).has_value(), c.readable);
    }
    EXPECT_EQ(json::parse("[1]\0"s).error(), "not valid JSON: a NUL byte at offset 3");
}

// The limit is inclusive: the 4-byte file is read with a limit of 4 and refused with a limit of 3.
// The second argument of load is the same limit, and the 12-byte {"count": 1} is refused at 11.
TEST(Json, ReadFileTakesAtMostItsLimit) {
    const wrenlings::testing::TempDir temp;
    const auto file = temp.write("four.json", "[12]");
    EXPECT_EQ(json::readFile(file, 4).value(), "[12]");
    EXPECT_EQ(json::readFile(file, 3).error(), file.string() + ": File too large");
    EXPECT_EQ(json::load<Counter>(temp.write("c.json", R"({"count": 1})"), 11).error(),
              (temp / "c.json").string() + ": File too large");

    // A sparse file far over the default limit is refused without reading it.
    const auto sparse = temp.write("sparse.json", "{}");
    // resize_file extends the file to 4 GiB as a sparse file. The test expects it to be refused
    // with "File too large" without its contents being read.
    std::filesystem::resize_file(sparse, std::uintmax_t{4} << 30);
    EXPECT_EQ(json::readFile(sparse).error(), sparse.string() + ": File too large");
}

// Locales whose decimal point is not ".", built into a private folder: a machine may have none generated.
class JsonUnderLocale : public ::testing::Test {
  protected:
    // localedef builds the two locales into the suite's temp folder, and LOCPATH points setlocale
    // at that folder. The exit status is kept in built_ so that a failed setlocale can report why.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<wrenlings::testing::TempDir>();
        const std::string into = folder_->path().string();
        // Both at once, each takes a few seconds; a path with a "/" keeps them out of the system's archive.
        const std::string command = "{ localedef --no-archive -i ps_AF -f UTF-8 '" + into +
                                    "/ps_AF.UTF-8' & localedef --no-archive -i de_DE -f UTF-8 '" + into +
                                    "/de_DE.UTF-8'; wait; } >/dev/null 2>&1";
        built_ = std::system(command.c_str());
        ::setenv("LOCPATH", into.c_str(), 1);
    }
    // Clears LOCPATH before the folder it names is removed.
    static void TearDownTestSuite() {
        ::unsetenv("LOCPATH");
        folder_.reset();
    }
    // Puts the process back in the "C" locale after each test, so that no later test runs under a
    // locale with a comma decimal point.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    // Owns the temp folder holding the built locales for the whole suite; it is reset in
    // TearDownTestSuite.
    static inline std::unique_ptr<wrenlings::testing::TempDir> folder_;
    static inline int built_ = 0;
};

// Under a locale whose decimal point is not ".", parse must still read 1234.75 and write must
// still print it with a ".". write prints 1.5e-3 as 0.0015.
TEST_F(JsonUnderLocale, NumbersReadAndWriteWithAPoint) {
    struct Case {
        const char* locale;
        const char* point;
    } const cases[] = {
        {"ps_AF.UTF-8", "\u066b"}, // ARABIC DECIMAL SEPARATOR, two bytes in UTF-8
        {"de_DE.UTF-8", ","},
    };
    const std::string text = R"({"activeMinutesTotal": 1234.75, "continuousMinutes": 3.25, "ledge": -0.5, )"
                             R"("small": 1.5e-3})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr)
            << "localedef exited " << built_ << " (the locales package has the sources)";
        // Proves the locale really took effect, so that passing numbers actually show locale
        // independence.
        ASSERT_STREQ(std::localeconv()->decimal_point, c.point);

        const auto value = json::parse(text).value();
        EXPECT_EQ(json::asNumber(value["activeMinutesTotal"], "").value(), 1234.75);
        EXPECT_EQ(json::asNumber(value["continuousMinutes"], "").value(), 3.25);
        EXPECT_EQ(json::asNumber(value["ledge"], "").value(), -0.5);
        EXPECT_EQ(json::asNumber(value["small"], "").value(), 1.5e-3);
        EXPECT_EQ(json::write(value).value(),
                  "{\n  \"activeMinutesTotal\": 1234.75,\n  \"continuousMinutes\": 3.25,"
                  "\n  \"ledge\": -0.5,\n  \"small\": 0.0015\n}");
        // The caller's locale is back once the reader is done.
        EXPECT_STREQ(std::localeconv()->decimal_point, c.point);
    }
}

// A Date with a fraction of a second must come back equal after going through written JSON text.
TEST(Json, DatesRoundTripExactly) {
    const Date date{814158000.123456789};
    const auto text = json::write(json::Value{{"at", json::fromDate(date)}}).value();
    const auto back = json::Object::of(parsed(text)).value().reqDate("at").value();
    EXPECT_EQ(back, date);
}

} // namespace
