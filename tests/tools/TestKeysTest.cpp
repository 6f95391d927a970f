// The key pairs the build makes in its tree and the built-in keys of wrenlings-testkey made from them (this
// test links the same generated source).

#include "Wrenlings/BuiltInKeys.h"
#include "tools/ToolTesting.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

namespace wrenlings {
namespace {

using testing::modeOf;
using testing::readAll;
namespace fs = std::filesystem;

// WRENLINGS_TESTKEYS_DIR is set by the build, and both tests read this same folder.
const fs::path keys = WRENLINGS_TESTKEYS_DIR;

// Each public key file is 44 base64 characters with one '=' pad, the length of 32 bytes. Each
// secret key file is 88 characters with two pads, the length of 64 bytes. Both end in a line feed.
TEST(TestKeysTest, TheBuildTreeHoldsTwoPrivatePairsInTheAgreedForm) {
    EXPECT_EQ(modeOf(keys), 0700u);
    for (const std::string name : {"catalog", "update"}) {
        SCOPED_TRACE(name);
        const std::string pub = readAll(keys / (name + ".pub"));
        const std::string key = readAll(keys / (name + ".key"));
        ASSERT_TRUE(std::regex_match(pub, std::regex("[A-Za-z0-9+/]{43}=\n")));
        ASSERT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9+/]{86}==\n")));
        EXPECT_EQ(modeOf(keys / (name + ".key")), 0600u);
        const auto publicKey = testing::base64Bytes(std::string_view(pub).substr(0, 44)).value();
        const auto secretKey = testing::base64Bytes(std::string_view(key).substr(0, 88)).value();
        std::array<unsigned char, 32> derived{};
        // Deriving the public key from the secret key must give the .pub file's bytes, so each
        // pair belongs together.
        crypto_sign_ed25519_sk_to_pk(derived.data(), secretKey.data());
        EXPECT_TRUE(std::equal(derived.begin(), derived.end(), publicKey.begin()));
    }
    EXPECT_NE(readAll(keys / "catalog.pub"), readAll(keys / "update.pub"));
}

TEST(TestKeysTest, TheTestBinaryTrustsThePublicKeysOfTheBuildTree) {
    // The compiled-in key texts must equal the files' contents without their final line feed.
    EXPECT_EQ(std::string(BuiltInKeys::catalog) + "\n", readAll(keys / "catalog.pub"));
    EXPECT_EQ(std::string(BuiltInKeys::update) + "\n", readAll(keys / "update.pub"));
}

} // namespace
} // namespace wrenlings
