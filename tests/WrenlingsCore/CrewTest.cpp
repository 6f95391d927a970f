/*
 * Tests Crew, which holds an ordered list of keys, a map from each key to a member, and an
 * optional host. The tests cover decoding with defaults for absent or null fields, and how set and
 * remove keep the order and members in step. They also cover which member hostID picks once the
 * host is gone, and round trips through JSON.
 */
#include "WrenlingsCore/Crew.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

using Order = std::vector<std::string>;
using Members = std::map<std::string, std::string>;

// A parse failure is passed on as the same error type that Crew::fromJson returns, so tests can
// check has_value either way.
json::Result<Crew> decode(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    return Crew::fromJson(*value);
}

TEST(Crew, Decoding) {
    EXPECT_EQ(decode("{}").value(), Crew{});
    const auto onlyMembers = decode(R"({"members": {"sleep": "owl", "care": "fern"}})").value();
    // With no order given, the order is built from the member keys in map order, which puts "care"
    // before "sleep".
    EXPECT_EQ(onlyMembers.order, (Order{"care", "sleep"}));
    EXPECT_FALSE(onlyMembers.host.has_value());
    // A present order is kept even when it disagrees with the members.
    EXPECT_EQ(decode(R"({"order": ["x"], "members": {}, "host": "owl"})").value(),
              (Crew{{"x"}, {}, std::string("owl")}));
    // null counts as absent for each of the three fields.
    EXPECT_EQ(decode(R"({"order": null, "members": null, "host": null})").value(), Crew{});
    for (const char* bad : {R"({"members": {"sleep": 1}})", R"({"members": []})", R"({"order": "sleep"})",
                            R"({"order": [1]})", R"({"host": 5})", "[]"})
        EXPECT_FALSE(decode(bad).has_value()) << bad;
}

TEST(Crew, SetAndRemove) {
    Crew crew;
    crew.set("a", "T");
    EXPECT_EQ(crew.order, (Order{"T"}));
    EXPECT_EQ(crew.members, (Members{{"T", "a"}}));
    // Setting a key that is already listed replaces its member without listing it a second time.
    crew.set("b", "T");
    EXPECT_EQ(crew.order, (Order{"T"}));
    EXPECT_EQ(crew.members, (Members{{"T", "b"}}));

    crew.remove("missing");
    EXPECT_EQ(crew.order, (Order{"T"}));

    // "T" is listed but has no member, so set appends it again: the order ends up {"T", "T"}.
    // remove then drops every copy and the member.
    Crew listedOnly{{"T"}, {}, std::nullopt};
    listedOnly.set("a", "T");
    EXPECT_EQ(listedOnly.order, (Order{"T", "T"}));
    listedOnly.remove("T");
    EXPECT_TRUE(listedOnly.order.empty());
    EXPECT_TRUE(listedOnly.members.empty());
}

TEST(Crew, HostID) {
    // hostID returns host while some member equals it. After "U", which held "b", is removed, host
    // still stores "b", but hostID falls back to "a", the member of the first listed key.
    Crew crew{{"T", "U"}, {{"T", "a"}, {"U", "b"}}, std::string("b")};
    EXPECT_EQ(crew.hostID(), "b");
    crew.remove("U");
    EXPECT_EQ(crew.host, "b");
    EXPECT_EQ(crew.hostID(), "a");

    // A host that names no member, with nothing listed, gives nullopt. With no host set, the first
    // listed key that has a member wins: "X" has none, so "b" from "U".
    const Crew strayHost{{}, {{"T", "a"}}, std::string("z")};
    EXPECT_EQ(strayHost.hostID(), std::nullopt);
    const Crew noHost{{"X", "U"}, {{"U", "b"}}, std::nullopt};
    EXPECT_EQ(noHost.hostID(), "b");
    EXPECT_EQ(Crew{}.hostID(), std::nullopt);
}

TEST(Crew, WrittenAndReadBack) {
    const Crew crew{{"water", "sleep"}, {{"water", "drip"}, {"sleep", "owl"}}, std::nullopt};
    auto written = crew.toJson();
    // An unset host writes no key at all, while an empty crew still writes an empty order and
    // empty members.
    EXPECT_FALSE(written.contains("host"));
    EXPECT_EQ(decode(json::write(written).value()).value(), crew);
    Crew hosted = crew;
    hosted.host = "owl";
    EXPECT_EQ(decode(json::write(hosted.toJson()).value()).value(), hosted);
    EXPECT_EQ(Crew{}.toJson(), json::parse(R"({"order": [], "members": {}})").value());
}

} // namespace
