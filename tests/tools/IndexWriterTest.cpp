/*
 * Tests the catalog tool's index writer. Each test derives packs from the built-in source packs
 * and copies them into a temporary catalog laid out as packs/<id>/<version>. makeIndex then turns
 * that folder into index bytes, using a fixed clock. expectServableIndex decodes those bytes with
 * the app's CatalogIndex decoder and checks every entry against the files on disk and the
 * pack.json the installer reads. The other cases cover identical output across runs, choosing the
 * newest version, ordering the generated date after a previous index, strict internet-date
 * parsing, and the single-line refusal messages for folders the app could not serve.
 */
#include "tools/catalog-tool/IndexWriter.h"

#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsData/PackLoader.h"
#include "catalog/CatalogIndex.h"
#include "support/TempDir.h"
#include "tools/ToolTesting.h"
#include "tools/catalog-tool/PackDerivation.h"

#include <gtest/gtest.h>

#include <functional>

namespace wrenlings::catalogtool {
namespace {

using testing::readAll;
using testing::sourcePacks;
using testing::writeAll;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixed clock handed to makeIndex, so generated dates in the expected output are known in
// advance; value() relies on this literal parsing.
const Seconds march = parseInternetDate("2026-03-01T09:30:00Z").value();

// Decodes the document with the app's own decoder, which must keep every entry, and checks each entry
// against the files it names, below the catalog's root: packs/<id>/<version>/<file>.
void expectServableIndex(const std::string& bytes, const fs::path& root, const Catalog& catalog) {
    // The document must end with a closing brace followed by one line feed, so the trailing
    // newline is part of the checked format.
    ASSERT_TRUE(bytes.ends_with("}\n"));
    std::vector<std::string> dropped;
    // The callback collects each line the decoder drops. decode can still succeed after dropping
    // an entry, so only the empty list checked below proves that no entry was lost.
    const auto index =
        CatalogIndex::decode(bytes, [&](std::string_view line) { dropped.emplace_back(line); });
    ASSERT_TRUE(index) << index.error().description();
    EXPECT_EQ(dropped, std::vector<std::string>{});
    // Parses the same bytes generically, so the raw shape is checked independently of
    // CatalogIndex's typed view.
    const auto document = json::parse(bytes).value();
    ASSERT_TRUE(document.is_object());
    ASSERT_TRUE(document.at("format").is_number_integer());
    EXPECT_EQ(document.at("format"), 1);
    ASSERT_TRUE(document.at("generated").is_string());
    EXPECT_TRUE(parseInternetDate(std::string(document.at("generated"))));
    ASSERT_TRUE(document.at("packs").is_array());

    // ids catches a repeated entry. previousID starts empty, which sorts before any non-empty id,
    // so the first less-than check passes and each later one enforces strictly ascending ids.
    std::set<std::string> ids;
    std::string previousID;
    for (const auto& entry : document.at("packs")) {
        ASSERT_TRUE(entry.is_object());
        for (const auto* member : {"id", "name", "theme", "tagline", "vibe", "version"})
            ASSERT_TRUE(entry.at(member).is_string()) << member;
        ASSERT_TRUE(entry.at("addOn").is_boolean());
        ASSERT_TRUE(entry.at("last").is_boolean());
        ASSERT_TRUE(Line::fromJson(entry.at("sample"))) << entry.at("sample").dump();
        ASSERT_TRUE(entry.at("files").is_object());
        const std::string id = entry.at("id");
        SCOPED_TRACE(id);
        ASSERT_TRUE(index->entry(id));
        EXPECT_TRUE(index->entry(id)->problems().empty());
        EXPECT_TRUE(ids.insert(id).second) << "a second entry";
        EXPECT_LT(previousID, id) << "entries in id order";
        previousID = id;

        // Every file of the folder, and only those, with its exact size and digest.
        const fs::path folder = root / "packs" / id / std::string(entry.at("version"));
        std::vector<std::string> listed, present;
        // listed keeps the order in which the object yields its members, and it is compared with
        // the sorted directory listing, so names must match in order as well as in content.
        for (const auto& [name, ref] : entry.at("files").items()) {
            listed.push_back(name);
            const std::string content = readAll(folder / name);
            EXPECT_EQ(ref.at("size"), content.size()) << name;
            EXPECT_EQ(ref.at("sha256"), testing::sha256(content)) << name;
        }
        // directory_iterator gives no defined order, hence the sort before the comparison.
        for (const auto& file : fs::directory_iterator(folder))
            present.push_back(file.path().filename());
        std::sort(present.begin(), present.end());
        EXPECT_EQ(listed, present);

        // What the installer compares with the delivered pack.json.
        const auto pack = Pack::load(folder / "pack.json").value();
        EXPECT_EQ(entry.at("id"), pack.id);
        EXPECT_EQ(entry.at("name"), pack.name);
        EXPECT_EQ(entry.at("theme"), pack.theme);
        EXPECT_EQ(entry.at("tagline"), pack.tagline);
        EXPECT_EQ(entry.at("vibe"), pack.vibe);
        EXPECT_EQ(entry.at("addOn"), pack.addOn);
        EXPECT_TRUE(entry.at("files").contains(pack.expressions.file));
        // The sample must equal the first line the pack lists under "hello".
        EXPECT_EQ(Line::fromJson(entry.at("sample")).value(), pack.lines.at("hello").front());
        // The delivered pack must also pass the loader's own checks against this catalog.
        EXPECT_TRUE(PackLoader::problems(pack, folder, catalog).empty());
    }
}

// Each test gets a fresh TempDir. dir is declared before packs, and members are initialized in
// declaration order, so packs is built from a dir that already exists.
class IndexWriterTest : public ::testing::Test {
  protected:
    Catalog catalog = testing::momentsCatalog();
    testing::TempDir dir;
    fs::path packs = dir / "catalog" / "packs";

    // Derives a pack once per test and copies it into the catalog, so that cases may start afresh cheaply.
    void add(const std::string& builtIn, const std::string& id, const std::string& version,
             bool addOn = false) {
        // Derived output is cached per id and version under derived. A second add of the same
        // pair, for example after packs is removed, copies the cache instead of deriving again.
        const fs::path made = dir / "derived" / id / version;
        if (!fs::exists(made)) {
            auto derived = derive({sourcePacks / builtIn, id, version, std::nullopt, addOn, made}, catalog);
            ASSERT_TRUE(derived) << derived.error();
        }
        // fs::copy creates only the final version folder, not missing parents, so the id folder
        // must exist first.
        fs::create_directories(packs / id);
        fs::copy(made, packs / id / version, fs::copy_options::recursive);
    }

    // Always overwrites request.packs with the fixture's folder and stamps the index with march,
    // so callers set only the other members.
    Result<IndexDocument> index(IndexRequest request = {}) const {
        request.packs = packs;
        return makeIndex(request, catalog, march);
    }
};

// The second member of the request names "a", and the output marks a's entry last while
// mirchi-hot's is not.
TEST_F(IndexWriterTest, TheIndexListsEveryPackWithItsFilesAsTheAppReadsThem) {
    // The shortest and the longest ids, a two-part version.
    const std::string longest(40, 'z');
    add("snooze", "a", "1.2");
    add("bolt", longest, "1.0.0", true);
    add("mirchi", "mirchi-hot", "2.0.1");
    auto document = index({{}, {"a"}, {}, {}});
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->packs, 3u);
    expectServableIndex(document->bytes, dir / "catalog", catalog);

    const auto parsed = json::parse(document->bytes).value();
    EXPECT_EQ(parsed.at("generated"), "2026-03-01T09:30:00Z");
    ASSERT_EQ(parsed.at("packs").size(), 3u);
    EXPECT_EQ(parsed.at("packs")[0].at("id"), "a");
    EXPECT_EQ(parsed.at("packs")[0].at("last"), true);
    EXPECT_EQ(parsed.at("packs")[1].at("id"), "mirchi-hot");
    EXPECT_EQ(parsed.at("packs")[1].at("last"), false);
    EXPECT_EQ(parsed.at("packs")[2].at("addOn"), true);
    // The entry path of a's pack.json, packs/a/1.2/pack.json, is a file of the catalog.
    EXPECT_TRUE(fs::is_regular_file(dir / "catalog" / "packs/a/1.2/pack.json"));
    // Every derived pack carries thumb.webp, and the index must list it.
    for (const auto& entry : parsed.at("packs"))
        EXPECT_TRUE(entry.at("files").contains("thumb.webp"));
}

// Runs the index twice with the same clock, then rebuilds the folder with the packs added in the
// opposite order. The bytes must not depend on creation order or on directory listing order.
TEST_F(IndexWriterTest, TheSameFolderAlwaysGivesTheSameBytes) {
    add("kapi", "zed", "1.0");
    add("melo", "amy", "1.0");
    const auto first = index().value().bytes;
    const auto second = index().value().bytes;
    EXPECT_EQ(first, second);
    // The same packs made in the other order.
    fs::remove_all(packs);
    add("melo", "amy", "1.0");
    add("kapi", "zed", "1.0");
    EXPECT_EQ(index().value().bytes, first);
}

// Versions compare part by part as numbers. (1,10) beats (1,9,9) because 10 > 9, and both beat
// (1,2), whereas plain string order would pick 1.9.9.
TEST_F(IndexWriterTest, EachIdListsItsNewestVersion) {
    add("ollie", "ollie-b", "1.2");
    add("ollie", "ollie-b", "1.10");
    add("ollie", "ollie-b", "1.9.9");
    const auto parsed = json::parse(index().value().bytes).value();
    ASSERT_EQ(parsed.at("packs").size(), 1u);
    EXPECT_EQ(parsed.at("packs")[0].at("version"), "1.10");
    // The servability check follows the listed version, so it reads the files under 1.10.
    expectServableIndex(index().value().bytes, dir / "catalog", catalog);
}

// An existing but empty packs folder gives an empty array, while a missing folder fails (see the
// last check of the refusal test).
TEST_F(IndexWriterTest, AnEmptyCatalogIsAValidIndex) {
    fs::create_directories(packs);
    const auto parsed = json::parse(index().value().bytes).value();
    EXPECT_EQ(parsed.at("packs"), json::Value::array());
}

TEST_F(IndexWriterTest, GeneratedIsLaterThanThePreviousIndex) {
    add("roru", "roru-2", "1.0");
    // Writes a minimal previous index that carries only the given generated date.
    const auto write = [&](const std::string& generated) {
        writeAll(dir / "previous.json", "{\"format\":1,\"generated\":\"" + generated + "\",\"packs\":[]}");
        return dir / "previous.json";
    };
    struct Case {
        std::string previous;
        std::optional<std::string> requested;
        std::string expected; // empty: refused
    };
    // Without a requested date the result is now, or the previous date plus one second when now is
    // not later. For example, 12:00+02:00 is 10:00Z, which is after now (09:30Z), so the result is
    // 10:00:01Z. A requested date is used as given only if it is strictly later than the previous
    // one; it is never bumped.
    const std::vector<Case> cases{
        {"2026-02-01T00:00:00Z", std::nullopt, "2026-03-01T09:30:00Z"},      // now is later
        {"2026-03-01T09:30:00Z", std::nullopt, "2026-03-01T09:30:01Z"},      // the same second: one later
        {"2026-03-01T12:00:00+02:00", std::nullopt, "2026-03-01T10:00:01Z"}, // an offset, in the future
        {"2026-03-01T09:30:00Z", "2026-04-01T00:00:00Z", "2026-04-01T00:00:00Z"},
        {"2026-03-01T09:30:00Z", "2026-03-01T09:30:00Z", ""},
        {"2026-03-01T09:30:00Z", "2025-01-01T00:00:00Z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previous + " " + c.requested.value_or("now"));
        IndexRequest request;
        request.previous = write(c.previous);
        if (c.requested)
            request.generated = parseInternetDate(*c.requested);
        auto document = index(request);
        if (c.expected.empty()) {
            ASSERT_FALSE(document);
            EXPECT_NE(document.error().find("is not later than"), std::string::npos) << document.error();
            continue;
        }
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(json::parse(document->bytes).value().at("generated"), c.expected);
        // generatedDate must read the previous file's date as the same instant, whatever offset it
        // was written with.
        EXPECT_EQ(generatedDate(request.previous.value()).value(), parseInternetDate(c.previous).value());
    }

    // A previous index whose date does not parse, and a previous path that does not exist, both
    // make the index fail.
    IndexRequest broken;
    writeAll(dir / "broken.json", "{\"generated\": \"yesterday\"}");
    broken.previous = dir / "broken.json";
    EXPECT_FALSE(index(broken));
    broken.previous = dir / "absent.json";
    EXPECT_FALSE(index(broken));
}

TEST_F(IndexWriterTest, InternetDatesAreReadAndWrittenStrictly) {
    // Output is always in UTC with a Z suffix. Offsets are applied on input: 10:30+01:00 and
    // 04:00-05:30 both fall on 09:30Z.
    EXPECT_EQ(formatInternetDate(march), "2026-03-01T09:30:00Z");
    EXPECT_EQ(parseInternetDate("2026-03-01T10:30:00+01:00"), march);
    EXPECT_EQ(parseInternetDate("2026-03-01T04:00:00-05:30"), march);
    // Refused inputs: fractional seconds, a space separator, February 30, hour 24, a missing
    // offset, an offset without a colon, a one-digit month, second 60, an empty string, and
    // trailing text.
    for (const std::string bad :
         {"2026-03-01T09:30:00.5Z", "2026-03-01 09:30:00Z", "2026-02-30T09:30:00Z", "2026-03-01T24:00:00Z",
          "2026-03-01T09:30:00", "2026-03-01T09:30:00+0100", "2026-3-01T09:30:00Z", "2026-03-01T09:30:60Z",
          "", "2026-03-01T09:30:00Zjunk"})
        EXPECT_FALSE(parseInternetDate(bad)) << bad;
}

// Each case starts from one good pack, damages it or its surroundings, and expects a failure that
// contains the reason.
TEST_F(IndexWriterTest, AnythingTheAppCouldNotServeIsRefusedWithTheReason) {
    struct Case {
        std::string what;
        // damage receives the packs folder and the good pack's 1.0 version folder.
        std::function<void(const fs::path& packs, const fs::path& good)> damage;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a pack folder that is a symbolic link",
         [](const fs::path& p, const fs::path& good) { fs::create_directory_symlink(good, p / "linked"); },
         "linked is a symbolic link, not a pack folder"},
        {"a folder name that is not UTF-8",
         [](const fs::path& p, const fs::path&) { fs::create_directory(p / "caf\xe9"); },
         "caf\\xe9 is not named by a pack id"},
        {"an upper-case folder name",
         [](const fs::path& p, const fs::path&) { fs::create_directory(p / "Bolt"); },
         "Bolt is not named by a pack id"},
        {"a stray file", [](const fs::path& p, const fs::path&) { writeAll(p / "notes.txt", "x"); },
         "notes.txt is not a pack folder"},
        {"a line break in a name", [](const fs::path& p, const fs::path&) { writeAll(p / "a\nb", "x"); },
         "a\\nb is not a pack folder"},
        {"a version folder that is not dotted",
         [](const fs::path& p, const fs::path&) { fs::create_directories(p / "good" / "latest"); },
         "latest is not named by a version"},
        {"a version folder that is a symbolic link",
         [](const fs::path& p, const fs::path& good) {
             // A symbolic link named 2.0 that points at the good 1.0 folder.
             fs::create_directory_symlink(good, p / "good" / "2.0");
         },
         "2.0 is a symbolic link, not a version folder"},
        {"two spellings of one version",
         [](const fs::path& p, const fs::path& good) {
             // 1.0.0 and 1.0 are the same version under part-by-part comparison, so both folders
             // are refused together.
             fs::copy(good, p / "good" / "1.0.0", fs::copy_options::recursive);
         },
         "which are the same version"},
        {"a pack without versions",
         [](const fs::path& p, const fs::path&) { fs::create_directory(p / "empty"); },
         "holds no version folder"},
        {"a file that is a symbolic link",
         [](const fs::path&, const fs::path& good) {
             fs::create_symlink(good / "atlas.png", good / "copy.png");
         },
         "copy.png is a symbolic link"},
        {"a sub-folder in a pack",
         [](const fs::path&, const fs::path& good) { fs::create_directory(good / "extra"); },
         "extra is a folder"},
        {"a hidden file", [](const fs::path&, const fs::path& good) { writeAll(good / ".DS_Store", "x"); },
         ".DS_Store: the name is not a catalog file name"},
        {"a file name with a space",
         [](const fs::path&, const fs::path& good) { writeAll(good / "a b.png", "x"); },
         "a b.png: the name is not a catalog file name"},
        {"no pack.json", [](const fs::path&, const fs::path& good) { fs::remove(good / "pack.json"); },
         "has no pack.json"},
        {"pack.json for another id",
         [](const fs::path&, const fs::path& good) {
             // Rewrites pack.json through a parse and dump so that only the one member changes.
             auto d = json::parse(readAll(good / "pack.json")).value();
             d["id"] = "other";
             writeAll(good / "pack.json", d.dump());
         },
         "is for other, not good"},
        {"pack.json with another version",
         [](const fs::path&, const fs::path& good) {
             auto d = json::parse(readAll(good / "pack.json")).value();
             d["version"] = "1.1";
             writeAll(good / "pack.json", d.dump());
         },
         "says version 1.1, but its folder is 1.0"},
        {"pack.json without a version",
         [](const fs::path&, const fs::path& good) {
             auto d = json::parse(readAll(good / "pack.json")).value();
             d.erase("version");
             writeAll(good / "pack.json", d.dump());
         },
         "has no version; it must say 1.0"},
        {"a pack the loader rejects",
         [](const fs::path&, const fs::path& good) {
             auto d = json::parse(readAll(good / "pack.json")).value();
             // An unknown theme is caught by the pack loader, and its message is passed through.
             d["theme"] = "gardening";
             writeAll(good / "pack.json", d.dump());
         },
         "unknown theme \"gardening\""},
        {"an atlas that is not an image",
         [](const fs::path&, const fs::path& good) { writeAll(good / "atlas.png", "png?"); },
         "atlas.png is not a readable image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing packs and adding again recopies from the derived cache, so damage from the
        // previous case never carries over.
        fs::remove_all(packs);
        add("bolt", "good", "1.0");
        c.damage(packs, packs / "good" / "1.0");
        auto document = index();
        ASSERT_FALSE(document);
        EXPECT_NE(document.error().find(c.message), std::string::npos) << document.error();
        // Every refusal is a single line, with newlines in names escaped as in the cases above.
        EXPECT_EQ(document.error().find('\n'), std::string::npos);
    }

    fs::remove_all(packs);
    add("bolt", "good", "1.0");
    // An id named as last that has no pack folder is refused.
    auto unknownLast = index({{}, {"missing"}, {}, {}});
    ASSERT_FALSE(unknownLast);
    EXPECT_NE(unknownLast.error().find("--last names missing"), std::string::npos);
    // Calls makeIndex directly because index() would replace the packs path; a folder that does
    // not exist fails.
    EXPECT_FALSE(makeIndex({dir / "absent", {}, {}, {}}, catalog, march));
}

} // namespace
} // namespace wrenlings::catalogtool
