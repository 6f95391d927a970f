/*
 * Tests key-file generation and reading. makeKeys writes the catalog and update Ed25519 pairs as
 * base64 text files into one folder, in create, force or keep mode. readSecretKey and
 * readPublicKey parse those files back. expectValidPairs checks each pair as a key user would:
 * exact text form, file modes, libsodium's key layout, and a signature that verifies. The
 * remaining tests cover independence from the umask, refusal to overwrite, keep's all-or-nothing
 * behavior, and which texts each reader accepts or refuses.
 */
#include "tools/catalog-tool/KeyFiles.h"

#include "support/TempDir.h"
#include "tools/ToolTesting.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>

#include <map>
#include <regex>

namespace wrenlings::catalogtool {
namespace {

using testing::bytesOf;
using testing::modeOf;
using testing::readAll;
using testing::writeAll;
namespace fs = std::filesystem;

// Listed in sorted order so it can be compared directly with a sorted directory listing.
const std::vector<std::string> fileNames{"catalog.key", "catalog.pub", "update.key", "update.pub"};

// Snapshots all four files, so a test can check whether any byte changed between calls.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& name : fileNames)
        files[name] = readAll(folder / name);
    return files;
}

// Each pair as a key user would check it: the files' exact form, their modes, and a signature made with
// the secret file that verifies with the public file.
void expectValidPairs(const fs::path& folder) {
    for (const std::string name : {"catalog", "update"}) {
        SCOPED_TRACE(name);
        const std::string pub = readAll(folder / (name + ".pub"));
        const std::string key = readAll(folder / (name + ".key"));
        // Forty-three base64 characters plus one '=' make 44 characters for 32 bytes; 86 plus '=='
        // make 88 characters for 64 bytes. Each file ends with exactly one line feed.
        ASSERT_TRUE(std::regex_match(pub, std::regex("[A-Za-z0-9+/]{43}=\n"))) << pub;
        ASSERT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9+/]{86}==\n")));
        // Secret files are readable by the owner only; public files are readable by everyone.
        EXPECT_EQ(modeOf(folder / (name + ".key")), 0600u);
        EXPECT_EQ(modeOf(folder / (name + ".pub")), 0644u);

        // substr drops the trailing line feed before decoding.
        const auto publicKey = testing::base64Bytes(std::string_view(pub).substr(0, 44)).value();
        const auto secretKey = testing::base64Bytes(std::string_view(key).substr(0, 88)).value();
        ASSERT_EQ(publicKey.size(), 32u);
        ASSERT_EQ(secretKey.size(), 64u);
        // libsodium's layout: the seed, then the public key.
        EXPECT_TRUE(std::equal(publicKey.begin(), publicKey.end(), secretKey.begin() + 32));
        // Regenerating a pair from the first 32 bytes, the seed, must reproduce the whole secret
        // key, which proves the public half belongs to that seed.
        std::array<unsigned char, 32> derivedPublic{};
        std::array<unsigned char, 64> derivedSecret{};
        crypto_sign_seed_keypair(derivedPublic.data(), derivedSecret.data(), secretKey.data());
        EXPECT_TRUE(std::equal(derivedSecret.begin(), derivedSecret.end(), secretKey.begin()));

        const std::string message = "index bytes";
        std::array<unsigned char, 64> signature{};
        // Signs a sample message with the secret key; crypto_sign_verify_detached returns 0 only
        // when the public key verifies the signature.
        crypto_sign_detached(signature.data(), nullptr, bytesOf(message).data(), message.size(),
                             secretKey.data());
        EXPECT_EQ(crypto_sign_verify_detached(signature.data(), bytesOf(message).data(), message.size(),
                                              publicKey.data()),
                  0);
    }
}

TEST(KeyFilesTest, KeygenMakesAPrivateFolderWithTwoIndependentPairs) {
    testing::TempDir dir;
    const fs::path folder = dir / "deploy" / "keys";
    // The parent deploy folder does not exist yet, so create must make the whole path.
    auto made = makeKeys(folder, KeygenMode::create);
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(made->kept);
    EXPECT_EQ(modeOf(folder), 0700u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, fileNames); // no temporary file stays behind
    expectValidPairs(folder);

    const auto files = contents(folder);
    EXPECT_NE(files.at("catalog.pub"), files.at("update.pub"));
    ASSERT_EQ(made->publicKeys.size(), 2u);
    // publicKeys holds the pairs in catalog-then-update order, each as the 44-character base64
    // text without the line feed.
    EXPECT_EQ(made->publicKeys[0],
              (std::pair<std::string, std::string>{"catalog", files.at("catalog.pub").substr(0, 44)}));
    EXPECT_EQ(made->publicKeys[1],
              (std::pair<std::string, std::string>{"update", files.at("update.pub").substr(0, 44)}));

    // Fresh randomness every time.
    auto again = makeKeys(dir / "other", KeygenMode::create);
    ASSERT_TRUE(again);
    // A second folder must get different secret bytes.
    EXPECT_NE(readAll(dir / "other" / "catalog.key"), files.at("catalog.key"));
}

TEST(KeyFilesTest, ModesDoNotDependOnTheUmask) {
    // 0277 also clears the owner's write bit, so modes that relied on the process default would
    // differ from the expected ones.
    for (const mode_t mask : {mode_t(0), mode_t(0077), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        testing::TempDir dir;
        // umask is process-wide, so it is restored before any assertion can return early from the
        // test.
        const mode_t previous = ::umask(mask);
        auto made = makeKeys(dir / "keys", KeygenMode::create);
        ::umask(previous);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(modeOf(dir / "keys"), 0700u);
        expectValidPairs(dir / "keys");
    }
}

TEST(KeyFilesTest, AnExistingKeyFileIsNeverReplacedWithoutForce) {
    // Any one of the four files already present blocks create.
    for (const auto& existing : fileNames) {
        SCOPED_TRACE(existing);
        testing::TempDir dir;
        writeAll(dir / "keys" / existing, "precious\n");
        auto made = makeKeys(dir / "keys", KeygenMode::create);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().find(existing + " already exists"), std::string::npos) << made.error();
        EXPECT_EQ(readAll(dir / "keys" / existing), "precious\n");
        // Only the pre-existing file is in the folder, so no other key file was written before the
        // refusal.
        EXPECT_EQ(dir.list("keys"), std::vector<std::string>{existing}); // nothing half made
    }
}

TEST(KeyFilesTest, ForceReplacesEveryKey) {
    testing::TempDir dir;
    ASSERT_TRUE(makeKeys(dir / "keys", KeygenMode::create));
    const auto before = contents(dir / "keys");
    auto made = makeKeys(dir / "keys", KeygenMode::force);
    ASSERT_TRUE(made) << made.error();
    const auto after = contents(dir / "keys");
    for (const auto& name : fileNames)
        EXPECT_NE(before.at(name), after.at(name)) << name;
    expectValidPairs(dir / "keys");
    // Force still leaves exactly the four key files.
    EXPECT_EQ(dir.list("keys").size(), 4u);
}

TEST(KeyFilesTest, KeepLeavesACompleteValidSetAndMakesOneWhenThereIsNone) {
    testing::TempDir dir;
    // keep on a folder without keys creates a set and reports that nothing was kept.
    auto first = makeKeys(dir / "keys", KeygenMode::keep);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->kept);
    const auto before = contents(dir / "keys");

    auto second = makeKeys(dir / "keys", KeygenMode::keep);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->kept);
    // A kept set reports the same public keys it was made with, and its files stay unchanged.
    EXPECT_EQ(second->publicKeys, first->publicKeys);
    EXPECT_EQ(contents(dir / "keys"), before);
}

TEST(KeyFilesTest, KeepRefusesAnIncompleteOrMismatchedSetAndTouchesNothing) {
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> damages{
        {"a missing public key", [](const fs::path& keys) { fs::remove(keys / "update.pub"); }},
        {"a missing secret key", [](const fs::path& keys) { fs::remove(keys / "catalog.key"); }},
        {"public keys swapped",
         [](const fs::path& keys) {
             const std::string catalog = readAll(keys / "catalog.pub");
             writeAll(keys / "catalog.pub", readAll(keys / "update.pub"));
             writeAll(keys / "update.pub", catalog);
         }},
        {"a truncated secret key",
         [](const fs::path& keys) {
             // Keeps only the first 40 characters of the secret text, far fewer than the 88 that
             // 64 bytes need.
             writeAll(keys / "update.key", readAll(keys / "update.key").substr(0, 40) + "\n");
         }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        testing::TempDir dir;
        ASSERT_TRUE(makeKeys(dir / "keys", KeygenMode::create));
        damage(dir / "keys");
        std::map<std::string, std::string> before;
        // Snapshots after the damage, so a removed file is absent from both maps and only changes
        // made by makeKeys would show.
        for (const auto& name : dir.list("keys"))
            before[name] = readAll(dir / "keys" / name);
        auto kept = makeKeys(dir / "keys", KeygenMode::keep);
        ASSERT_FALSE(kept);
        // The refusal points the user to --force.
        EXPECT_NE(kept.error().find("--force"), std::string::npos) << kept.error();
        std::map<std::string, std::string> after;
        for (const auto& name : dir.list("keys"))
            after[name] = readAll(dir / "keys" / name);
        EXPECT_EQ(after, before);
    }
}

TEST(KeyFilesTest, ReadSecretKeyAcceptsOnlyA64ByteKeyWhoseHalvesBelongTogether) {
    testing::TempDir dir;
    ASSERT_TRUE(makeKeys(dir / "keys", KeygenMode::create));
    // The first 88 characters are the base64 text without its line feed.
    const std::string good = readAll(dir / "keys" / "catalog.key").substr(0, 88);
    auto secret = testing::base64Bytes(good).value();
    std::vector<unsigned char> mismatched = secret;
    // Byte 40 lies in bytes 32 to 63, the public half, so flipping its low bit breaks the match
    // with the seed.
    mismatched[40] ^= 1; // the public half no longer belongs to the seed

    // Whitespace around the key, including a carriage return and leading spaces, is accepted.
    const std::vector<std::pair<std::string, std::string>> accepted{{"bare", good},
                                                                    {"line feed", good + "\n"},
                                                                    {"carriage return", good + "\r\n"},
                                                                    {"spaces", "  " + good + " \n"}};
    for (const auto& [what, text] : accepted) {
        SCOPED_TRACE(what);
        writeAll(dir / "k", text);
        auto key = readSecretKey(dir / "k");
        ASSERT_TRUE(key) << key.error();
        // The parsed key must hold exactly the decoded bytes.
        EXPECT_TRUE(std::equal(secret.begin(), secret.end(), key->bytes().begin()));
    }

    // A public key is 32 bytes and so is refused like any other wrong length. The url-safe case
    // swaps the first character for '-', and an inner line break splits the text, so neither is
    // accepted.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"empty", ""},
        {"a public key", readAll(dir / "keys" / "catalog.pub")},
        {"63 bytes", toBase64(std::span(secret).first(63))},
        {"65 bytes", toBase64(std::vector<unsigned char>(65, 7))},
        {"url-safe alphabet", toBase64(secret).replace(0, 1, "-")},
        {"line break inside", good.substr(0, 40) + "\n" + good.substr(40)},
        {"halves that do not belong together", toBase64(mismatched)},
        {"binary", std::string("\xff\xfe\x00\x01", 4)},
    };
    for (const auto& [what, text] : refused) {
        SCOPED_TRACE(what);
        writeAll(dir / "k", text);
        auto key = readSecretKey(dir / "k");
        ASSERT_FALSE(key);
        EXPECT_NE(key.error().find("is not a secret key"), std::string::npos) << key.error();
        // The message never carries key material.
        EXPECT_EQ(key.error().find(good.substr(0, 12)), std::string::npos);
    }

    // A missing file and a directory path both fail.
    EXPECT_FALSE(readSecretKey(dir / "missing.key"));
    EXPECT_FALSE(readSecretKey(dir / "keys"));
}

TEST(KeyFilesTest, ReadPublicKeyAcceptsOnlyA32ByteEd25519Key) {
    testing::TempDir dir;
    ASSERT_TRUE(makeKeys(dir / "keys", KeygenMode::create));
    auto key = readPublicKey(dir / "keys" / "update.pub");
    ASSERT_TRUE(key) << key.error();
    // Parsing and re-encoding the public file, plus a line feed, reproduces its exact text.
    EXPECT_EQ(toBase64(*key) + "\n", readAll(dir / "keys" / "update.pub"));

    // A 64-byte secret file is refused by the public reader, and so are 31 bytes.
    EXPECT_FALSE(readPublicKey(dir / "keys" / "update.key"));
    writeAll(dir / "short.pub", toBase64(std::vector<unsigned char>(31, 1)));
    EXPECT_FALSE(readPublicKey(dir / "short.pub"));
    writeAll(dir / "zero.pub", toBase64(std::vector<unsigned char>(32, 0))); // a small-order point
    EXPECT_FALSE(readPublicKey(dir / "zero.pub"));
}

} // namespace
} // namespace wrenlings::catalogtool
