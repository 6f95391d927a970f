#include "WrenlingsCore/Json.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wrenlings;

namespace {

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

struct IntCase {
    const char* json;
    std::optional<std::int64_t> expected;
};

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

TEST(Json, BooleansAndStringsAreExact) {
    EXPECT_FALSE(json::asBool(parsed("1"), "b").has_value());
    EXPECT_FALSE(json::asBool(parsed("\"true\""), "b").has_value());
    EXPECT_TRUE(json::asBool(parsed("false"), "b").has_value());
    EXPECT_FALSE(json::asString(parsed("1"), "s").has_value());
}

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
    std::int64_t count = 0;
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

TEST(Json, LoadReadsTheWholeFileAndPassesErrorsOn) {
    const wrenlings::testing::TempDir temp;
    temp.write("good.json", R"({"count": 3, "other": [1, 2]})");
    temp.write("bad.json", R"({"count": "3"})");
    temp.write("torn.json", R"({"count": 3)");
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
    EXPECT_FALSE(json::decode<Counter>("[]").has_value());
}

TEST(Json, WriteSortsKeysAndPrettyPrints) {
    const json::Value value = {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1.5}}}, {"mid", json::Value::array()}};
    const auto text = json::write(value).value();
    EXPECT_EQ(text,
              "{\n  \"alpha\": {\n    \"a\": 1.5,\n    \"b\": 2\n  },\n  \"mid\": [],\n  \"zeta\": 1\n}");
}

TEST(Json, WriteRefusesNonFiniteNumbersAnywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(json::write(json::Value(nan)).has_value());
    EXPECT_FALSE(json::write(json::Value{{"a", {{"b", json::Value::array({1.0, inf})}}}}).has_value());
    EXPECT_TRUE(json::write(json::Value{{"a", 1e300}}).has_value());
}

TEST(Json, DatesRoundTripExactly) {
    const Date date{814158000.123456789};
    const auto text = json::write(json::Value{{"at", json::fromDate(date)}}).value();
    const auto back = json::Object::of(parsed(text)).value().reqDate("at").value();
    EXPECT_EQ(back, date);
}

} // namespace
