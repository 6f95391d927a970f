// The built wrenlings-catalog-tool as a publisher runs it: exit statuses, what it prints, and a catalog made
// from scratch that verifies with the keys it made.

#include "WrenlingsCore/Json.h"
#include "support/TempDir.h"
#include "tools/ToolTesting.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

namespace wrenlings {
namespace {

using testing::readAll;
using testing::runTool;
using testing::ToolRun;
using testing::writeAll;
namespace fs = std::filesystem;

// Source packs that the derive cases copy from.
const std::string bolt = testing::sourcePacks / "bolt";
const std::string boo = testing::sourcePacks / "snooze";

// Reads a base64 key file without its trailing newlines. Text that does not decode gives an empty
// vector, which then fails a size check or a verification.
std::vector<unsigned char> keyBytes(const fs::path& file) {
    std::string text = readAll(file);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return testing::base64Bytes(text).value_or(std::vector<unsigned char>{});
}

// A failure as a publisher meets it: status 1, nothing on standard output, one line on standard error.
void expectOneLineFailure(const ToolRun& run, const std::string& reason) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("wrenlings-catalog-tool: ")) << run.err;
    // The reason may appear anywhere in the line after the tool's prefix.
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
}

TEST(CatalogToolTest, APublisherMakesAndSignsACatalogThatVerifiesWithItsKeys) {
    testing::TempDir dir;
    std::string everything; // all the tool printed, searched for key material at the end
    // Every step must exit 0 and print nothing on standard error. Its output is kept for the
    // secret scan at the end.
    const auto tool = [&](const std::vector<std::string>& arguments) {
        ToolRun run = runTool(arguments, dir.path());
        everything += run.out + run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run;
    };

    // keygen makes the catalog and update key pairs under keys. Its output shows the public
    // catalog key after that file's name.
    const ToolRun keygen = tool({"keygen", "keys"});
    EXPECT_NE(keygen.out.find("catalog.pub " + readAll(dir / "keys" / "catalog.pub")), std::string::npos)
        << keygen.out;
    tool({"derive", "--from", bolt, "--id", "bolt-mini", "--version", "1.2", "--name", "Bolt Mini", "--out",
          "site/packs/bolt-mini/1.2"});
    // This derive spells its options as --name=value, so both spellings are exercised.
    tool({"derive", "--from=" + boo, "--id=boo-2", "--version=2.0.0", "--add-on", "--out",
          "site/packs/boo-2/2.0.0"});
    // A fixed --generated value makes the printed line exact.
    const ToolRun index = tool({"index", "--packs", "site/packs", "--out", "site/index.json", "--last",
                                "boo-2", "--generated", "2026-03-01T09:30:00Z"});
    EXPECT_EQ(index.out, "wrote site/index.json: 2 packs, generated 2026-03-01T09:30:00Z\n");
    tool({"sign", "--key", "keys/catalog.key", "--in", "site/index.json", "--out", "site/index.json.sig"});

    const std::string indexBytes = readAll(dir / "site" / "index.json");
    const auto parsed = json::parse(indexBytes).value();
    ASSERT_EQ(parsed.at("packs").size(), 2u);
    EXPECT_EQ(parsed.at("packs")[0].at("id"), "bolt-mini");
    EXPECT_EQ(parsed.at("packs")[0].at("name"), "Bolt Mini");
    EXPECT_EQ(parsed.at("packs")[1].at("last"), true);
    EXPECT_EQ(parsed.at("packs")[1].at("addOn"), true);

    std::string signatureText = readAll(dir / "site" / "index.json.sig");
    // A detached signature is 64 bytes, which base64 writes as 86 characters plus "==". One
    // newline follows.
    ASSERT_TRUE(std::regex_match(signatureText, std::regex("[A-Za-z0-9+/]{86}==\n")));
    signatureText.pop_back();
    const auto signature = testing::base64Bytes(signatureText).value();
    const auto catalogKey = keyBytes(dir / "keys" / "catalog.pub");
    const auto updateKey = keyBytes(dir / "keys" / "update.pub");
    ASSERT_EQ(catalogKey.size(), 32u);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), testing::bytesOf(indexBytes).data(),
                                          indexBytes.size(), catalogKey.data()),
              0);
    // The update key must not verify the index, which shows the tool made two separate key pairs.
    EXPECT_NE(crypto_sign_verify_detached(signature.data(), testing::bytesOf(indexBytes).data(),
                                          indexBytes.size(), updateKey.data()),
              0);

    // A later index replaces it with a later date.
    tool({"index", "--packs", "site/packs", "--out", "site/next.json", "--previous", "site/index.json"});
    // The timestamps share one fixed-width form, so comparing the strings orders them by time.
    EXPECT_GT(std::string(json::parse(readAll(dir / "site" / "next.json")).value().at("generated")),
              "2026-03-01T09:30:00Z");

    writeAll(dir / "Wrenlings-142.deb", std::string(5000, 'p'));
    // sign-package prints the signature and the file's length, 5000 bytes here.
    const ToolRun package = tool({"sign-package", "--key", "keys/update.key", "Wrenlings-142.deb"});
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        package.out, match, std::regex(R"re(sparkle:edSignature="([A-Za-z0-9+/]{86}==)" length="5000"\n)re")))
        << package.out;
    const auto packageSignature = testing::base64Bytes(match[1].str()).value();
    const std::string packageBytes = readAll(dir / "Wrenlings-142.deb");
    // The package signature is checked with the update key, not the catalog one.
    EXPECT_EQ(crypto_sign_verify_detached(packageSignature.data(), testing::bytesOf(packageBytes).data(),
                                          packageBytes.size(), updateKey.data()),
              0);

    // No secret key, nor any part of one, was ever printed.
    for (const std::string name : {"catalog.key", "update.key"}) {
        const std::string secret = readAll(dir / "keys" / name);
        // A 64-byte secret key is 88 base64 characters. Windows of 16 characters at steps of 8
        // (offsets 0 to 72, ten in all) catch any printed run of 23 or more of its characters.
        for (std::size_t at = 0; at + 16 <= 88; at += 8)
            EXPECT_EQ(everything.find(secret.substr(at, 16)), std::string::npos) << name;
    }
}

TEST(CatalogToolTest, KeygenKeepsKeysAcrossRunsAndNeverOverwritesWithoutBeingTold) {
    testing::TempDir dir;
    ASSERT_EQ(runTool({"keygen", "keys"}, dir.path()).status, 0);
    const std::string secret = readAll(dir / "keys" / "catalog.key");

    const ToolRun again = runTool({"keygen", "keys"}, dir.path());
    // A second keygen refuses, and the existing secret is left untouched.
    expectOneLineFailure(again, "catalog.key already exists; use --force");
    EXPECT_EQ(readAll(dir / "keys" / "catalog.key"), secret);

    // --keep succeeds silently and keeps the existing keys.
    const ToolRun keep = runTool({"keygen", "--keep", "keys"}, dir.path());
    EXPECT_EQ(keep.status, 0);
    EXPECT_EQ(keep.out + keep.err, ""); // kept keys are no news
    EXPECT_EQ(readAll(dir / "keys" / "catalog.key"), secret);

    // --force replaces the keys with new ones.
    EXPECT_EQ(runTool({"keygen", "--force", "keys"}, dir.path()).status, 0);
    EXPECT_NE(readAll(dir / "keys" / "catalog.key"), secret);
}

TEST(CatalogToolTest, BadUsageExitsWithTwoAndShowsTheUsage) {
    testing::TempDir dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "no command given"},
        {{"publish"}, "unknown command publish"},
        {{"keygen"}, "keygen takes 1 operand, found 0"},
        {{"keygen", "a", "b"}, "keygen takes 1 operand, found 2"},
        {{"keygen", "--force", "--keep", "keys"}, "--force and --keep exclude each other"},
        {{"keygen", "--force=yes", "keys"}, "--force takes no value"},
        {{"derive", "--from", bolt, "--id", "x", "--version", "1.0"}, "--out is required"},
        {{"derive", "--from", bolt, "--id", "X", "--version", "1.0", "--out", "o"}, "--id \"X\" is not 1-40"},
        {{"derive", "--from", bolt, "--id", "x", "--version", "v1", "--out", "o"},
         "--version \"v1\" is not dotted"},
        {{"derive", "--from", bolt, "--id", "x", "--id", "y", "--version", "1", "--out", "o"},
         "--id is given twice"},
        {{"derive", "--frm", bolt}, "derive has no option --frm"},
        {{"index", "--packs", "p", "--out"}, "--out needs a value"},
        {{"index", "--packs", "p", "--out", "i.json", "--generated", "2026-03-01"},
         "--generated \"2026-03-01\""},
        {{"index", "--packs", "p", "--out", "i.json", "--last", "Nope"}, "--last \"Nope\" is not a pack id"},
        {{"index", "--packs", "p", "--out", "i.json", "extra"}, "index takes no operand, found extra"},
        {{"sign", "--key", "k", "--in", "same", "--out", "same"}, "--in and --out name the same file"},
        {{"sign-package", "pkg"}, "--key is required"},
    };
    for (const auto& [arguments, reason] : cases) {
        SCOPED_TRACE(reason);
        const ToolRun run = runTool(arguments, dir.path());
        // Usage errors exit with 2, while failures of the work itself exit with 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("wrenlings-catalog-tool: " + reason)) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos);
        // Command-specific usage appears only for a known command; an empty or unknown command has
        // none to show.
        if (!arguments.empty() && arguments.front() != "publish") {
            EXPECT_NE(run.err.find("Usage: wrenlings-catalog-tool " + arguments.front()), std::string::npos);
        }
    }
    // Even the cases that name output files created nothing in the folder.
    EXPECT_TRUE(dir.list().empty()); // nothing was made
}

TEST(CatalogToolTest, HelpListsEveryCommand) {
    testing::TempDir dir;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"index", "--help"}}) {
        const ToolRun run = runTool(arguments, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const std::string command :
             {"keygen [--force | --keep] DIR", "derive --from PACK", "index --packs DIR",
              "sign --key KEY --in FILE --out FILE", "sign-package --key KEY FILE",
              "sparkle:edSignature=\"SIGNATURE\" length=\"BYTES\""})
            EXPECT_NE(run.out.find(command), std::string::npos) << command;
    }
}

TEST(CatalogToolTest, FailuresAreOneLineWithStatusOne) {
    testing::TempDir dir;
    ASSERT_EQ(runTool({"keygen", "keys"}, dir.path()).status, 0);
    writeAll(dir / "index.json", "{}\n");
    writeAll(dir / "empty.deb", "");
    // short.key holds a 32-byte public key where a 64-byte secret key is needed.
    writeAll(dir / "short.key", readAll(dir / "keys" / "catalog.pub"));
    writeAll(dir / "a-file", "x");
    fs::create_directories(dir / "packs");
    fs::create_directory_symlink(bolt, dir / "packs" / "linked");
    // One folder name is not valid UTF-8 and another holds a newline. The tool must print both
    // escaped, so the error stays on one line.
    fs::create_directories(dir / "bad-names" / "\xff\xfe");
    fs::create_directories(dir / "newline" / "a\nb");
    fs::create_directory_symlink(bolt, dir / "linked-pack");
    // An empty packs folder, so the only failure left is the unreadable --previous file.
    fs::create_directories(dir / "no-packs");

    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    const std::vector<Case> cases{
        {{"sign", "--key", "absent.key", "--in", "index.json", "--out", "index.json.sig"},
         "could not read absent.key"},
        {{"sign", "--key", "short.key", "--in", "index.json", "--out", "index.json.sig"},
         "short.key is not a secret key: it holds 32 bytes, not 64"},
        {{"sign", "--key", "keys", "--in", "index.json", "--out", "index.json.sig"}, "keys"},
        {{"sign", "--key", "keys/catalog.key", "--in", "absent.json", "--out", "index.json.sig"},
         "absent.json"},
        {{"sign-package", "--key", "keys/update.key", "empty.deb"}, "empty.deb is empty"},
        {{"sign-package", "--key", "keys/update.key", "absent.deb"}, "absent.deb"},
        {{"keygen", "a-file"}, "could not make the folder a-file"},
        {{"derive", "--from", "linked-pack", "--id", "x", "--version", "1", "--out", "o"},
         "linked-pack is a symbolic link, not a pack folder"},
        {{"derive", "--from", "absent", "--id", "x", "--version", "1", "--out", "o"},
         "absent does not exist"},
        {{"index", "--packs", "packs", "--out", "i.json"},
         "packs/linked is a symbolic link, not a pack folder"},
        {{"index", "--packs", "bad-names", "--out", "i.json"},
         "bad-names/\\xff\\xfe is not named by a pack id"},
        {{"index", "--packs", "newline", "--out", "i.json"}, "newline/a\\nb is not named by a pack id"},
        {{"index", "--packs", "absent", "--out", "i.json"}, "absent is not a folder"},
        {{"index", "--packs", "no-packs", "--out", "i.json", "--previous", "absent.json"},
         "could not read absent.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const ToolRun run = runTool(c.arguments, dir.path());
        expectOneLineFailure(run, c.reason);
    }
    // No failing run left a partial output behind.
    EXPECT_FALSE(fs::exists(dir / "index.json.sig"));
    EXPECT_FALSE(fs::exists(dir / "i.json"));
    EXPECT_FALSE(fs::exists(dir / "o"));
}

} // namespace
} // namespace wrenlings
