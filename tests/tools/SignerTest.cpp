/*
 * Checks the catalog tool's Ed25519 signing against two verifiers written here, one modelled on
 * the app's check and one on the updater's. signatureText and signatureFile are pinned to fixed
 * vectors by rebuilding a 64-byte secret key from each seed and public key. signIndex is checked
 * for its file format, mode and byte-exact coverage, and signPackage for the enclosure attributes
 * it yields. Each signer is also checked on the inputs it must refuse. Other keys come from
 * newPair(), so every run signs with fresh random keys, and libsodium is started by the
 * sodiumReady initializer of the included testing header.
 */
#include "tools/catalog-tool/Signer.h"

#include "support/TempDir.h"
#include "tools/ToolTesting.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

namespace wrenlings::catalogtool {
namespace {

using testing::base64Bytes;
using testing::bytesOf;
using testing::readAll;
using testing::writeAll;
namespace fs = std::filesystem;

// Decodes hex for the vectors. The buffer holds half the text length (64 hex digits give 32 bytes)
// and is then cut to the count sodium_hex2bin reports.
std::vector<unsigned char> hex(std::string_view text) {
    if (text.empty())
        return {};
    std::vector<unsigned char> bytes(text.size() / 2);
    std::size_t length = 0;
    sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr);
    bytes.resize(length);
    return bytes;
}

struct Pair {
    SecretKey secret;
    PublicKey publicKey;
};

// crypto_sign_keypair writes a 64-byte secret key holding the seed and the public key, which is
// kept in a SecretKey. Each call gives a new random pair, so newPair().publicKey serves as an
// unrelated key.
Pair newPair() {
    std::array<unsigned char, 64> secret{};
    Pair pair;
    crypto_sign_keypair(pair.publicKey.data(), secret.data());
    pair.secret = SecretKey(secret);
    return pair;
}

// The app's check of an index signature file, step by step: UTF-8 text (ours is ASCII), white space trimmed
// at both ends, strict standard base64, exactly 64 bytes, then Ed25519 over the exact index bytes.
bool indexSignatureVerifies(std::string_view index, std::string_view file, const PublicKey& key) {
    // Any byte of 0x80 or above fails here, so this check accepts ASCII only.
    if (!std::all_of(file.begin(), file.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    const auto first = file.find_first_not_of(" \t\r\n");
    // An empty or all-white-space file has no signature and fails.
    if (first == std::string_view::npos)
        return false;
    // Keeps the span from the first to the last non-space character. For "  abc\n", first is 2 and
    // last is 4, giving 4 - 2 + 1 = 3 characters.
    const auto text = file.substr(first, file.find_last_not_of(" \t\r\n") - first + 1);
    const auto signature = base64Bytes(text);
    // Decoding must succeed and give exactly 64 bytes before Ed25519 runs over the index bytes as
    // they are.
    return signature && signature->size() == 64 &&
           crypto_sign_verify_detached(signature->data(), bytesOf(index).data(), index.size(), key.data()) ==
               0;
}

// The updater's check of a package against its enclosure: key, strict base64 of 64 bytes, a positive length
// equal to the package's size, then Ed25519 over every byte of it.
bool packageVerifies(std::string_view package, const std::string& edSignature, long long length,
                     const PublicKey& key) {
    // There is no trimming here: the attribute text must be strict base64 as it stands. length > 0
    // is tested before the cast, so a negative length such as -1 fails instead of becoming a huge
    // size_t.
    const auto signature = base64Bytes(edSignature);
    return signature && signature->size() == 64 && length > 0 &&
           static_cast<std::size_t>(length) == package.size() &&
           crypto_sign_verify_detached(signature->data(), bytesOf(package).data(), package.size(),
                                       key.data()) == 0;
}

TEST(SignerTest, SignaturesAreTheRfc8032Ed25519Signatures) {
    struct Vector {
        std::string_view seed, publicKey, message, signature;
    };
    // Each vector holds seed, public key, message and signature in hex; the long signatures are
    // split across string pieces only to fit the line.
    const std::vector<Vector> vectors{
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25"
         "bf5f0595bbe2"
         "4655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387"
         "b2eaeb4302ae"
         "eb00d291612bb0c00"},
        // Bytes that are not UTF-8: the index is signed as bytes, never as text.
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7"
         "c15e9716ed28"
         "dc027beceea1ec40a"},
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.publicKey);
        // A 64-byte secret key is the 32-byte seed followed by the 32-byte public key, which is
        // the layout the SecretKey span takes here.
        auto bytes = hex(vector.seed);
        const auto publicKey = hex(vector.publicKey);
        bytes.insert(bytes.end(), publicKey.begin(), publicKey.end());
        const SecretKey key(std::span<const unsigned char, 64>(bytes.data(), 64));
        // SecretKey must give back the vector's public key from the bytes it holds.
        EXPECT_TRUE(std::equal(publicKey.begin(), publicKey.end(), key.publicKey().begin()));
        const auto message = hex(vector.message);
        // The message bytes are viewed as a string_view without any text conversion.
        const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
        // The signature text is the plain base64 of the vector's 64 bytes, and the file form adds
        // exactly one line feed.
        EXPECT_EQ(signatureText(text, key), toBase64(hex(vector.signature)));
        EXPECT_EQ(signatureFile(text, key), toBase64(hex(vector.signature)) + "\n");
    }
}

TEST(SignerTest, AnIndexSignatureFileVerifiesOverTheExactBytesOnly) {
    testing::TempDir dir;
    const Pair pair = newPair();
    // A fixed index text whose exact bytes, including its final line feed, are the ones signed.
    const std::string index =
        "{\n  \"format\": 1,\n  \"generated\": \"2026-03-01T09:30:00Z\",\n  \"packs\": []\n}\n";
    writeAll(dir / "index.json", index);
    ASSERT_TRUE(signIndex(dir / "index.json", dir / "index.json.sig", pair.secret));

    const std::string file = readAll(dir / "index.json.sig");
    // 64 bytes encode to 88 base64 characters, the last two being '=' padding since 64 = 3 * 21 +
    // 1, followed by one line feed and nothing else.
    EXPECT_TRUE(std::regex_match(file, std::regex("[A-Za-z0-9+/]{86}==\n"))) << file;
    EXPECT_EQ(testing::modeOf(dir / "index.json.sig"), 0644u);
    EXPECT_TRUE(indexSignatureVerifies(index, file, pair.publicKey));
    EXPECT_EQ(readAll(dir / "index.json"), index); // signing never touches the index

    // Each entry starts as a copy of the index and differs from it in one way. The first three get
    // one bit flipped just below, because the initializer can only copy.
    std::vector<std::pair<std::string, std::string>> changed{
        {"first byte", index},
        {"middle byte", index},
        {"last byte", index},
        {"a trailing space", index + " "},
        {"a trailing line feed", index + "\n"},
        {"no final line feed", index.substr(0, index.size() - 1)},
        {"CRLF line ends", std::regex_replace(index, std::regex("\n"), "\r\n")},
    };
    changed[0].second.front() ^= 0x01;
    // XOR with 0x20 flips a different single bit in the middle byte than the 0x01 used at both
    // ends.
    changed[1].second[index.size() / 2] ^= 0x20;
    changed[2].second.back() ^= 0x01;
    for (const auto& [what, bytes] : changed) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(indexSignatureVerifies(bytes, file, pair.publicKey));
    }
    // The same file must also fail under a key that did not make it.
    EXPECT_FALSE(indexSignatureVerifies(index, file, newPair().publicKey));
}

TEST(SignerTest, SigningRefusesWhatTheAppWouldNeverAccept) {
    testing::TempDir dir;
    const Pair pair = newPair();

    // A missing index fails, and the error names the file.
    auto missing = signIndex(dir / "absent.json", dir / "out.sig", pair.secret);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("absent.json"), std::string::npos) << missing.error();

    fs::create_directory(dir / "folder");
    EXPECT_FALSE(signIndex(dir / "folder", dir / "out.sig", pair.secret));

    // Larger than the app downloads: no byte is read, nothing is signed.
    {
        // The file is grown by resize_file to one byte over maximumIndexBytes, so the limit is hit
        // at exactly its first excess byte.
        std::ofstream(dir / "huge.json").close();
        fs::resize_file(dir / "huge.json", maximumIndexBytes + 1);
    }
    auto huge = signIndex(dir / "huge.json", dir / "out.sig", pair.secret);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("the most the app reads"), std::string::npos) << huge.error();
    EXPECT_FALSE(fs::exists(dir / "out.sig"));

    writeAll(dir / "index.json", "{}");
    // A destination inside a folder that does not exist fails instead of the folder being created.
    EXPECT_FALSE(signIndex(dir / "index.json", dir / "no-such-folder" / "out.sig", pair.secret));
}

TEST(SignerTest, PackageSignatureIsTheEnclosureTheUpdaterVerifies) {
    testing::TempDir dir;
    const Pair pair = newPair();
    // 70000 bytes of the pattern i * 7 + 3 truncated to char, so neighbouring bytes differ and a
    // one-bit flip anywhere changes the package.
    std::string package(70000, '\0');
    for (std::size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 7 + 3);
    writeAll(dir / "Wrenlings-142.deb", package);

    auto signature = signPackage(dir / "Wrenlings-142.deb", pair.secret);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->length, package.size());
    std::smatch match;
    const std::string attributes = signature->attributes();
    // The attributes text must be exactly the sparkle:edSignature and length pair with one space
    // between them; the captured groups feed packageVerifies above.
    ASSERT_TRUE(
        std::regex_match(attributes, match,
                         std::regex(R"re(sparkle:edSignature="([A-Za-z0-9+/]{86}==)" length="([0-9]+)")re")))
        << attributes;
    EXPECT_EQ(match[1], signature->edSignature);
    EXPECT_EQ(std::stoll(match[2]), 70000);

    EXPECT_TRUE(packageVerifies(package, match[1], std::stoll(match[2]), pair.publicKey));
    std::string changed = package;
    // A changed byte, one extra byte and a different key must each fail with the same attributes.
    changed[12345] ^= 0x04;
    EXPECT_FALSE(packageVerifies(changed, match[1], std::stoll(match[2]), pair.publicKey));
    EXPECT_FALSE(packageVerifies(package + "x", match[1], std::stoll(match[2]), pair.publicKey));
    EXPECT_FALSE(packageVerifies(package, match[1], std::stoll(match[2]), newPair().publicKey));
}

TEST(SignerTest, PackageSigningRefusesAnEmptyOrOversizedPackage) {
    testing::TempDir dir;
    const Pair pair = newPair();
    // A zero-byte package is refused, and the error says it is empty.
    writeAll(dir / "empty.deb", "");
    auto empty = signPackage(dir / "empty.deb", pair.secret);
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("empty"), std::string::npos) << empty.error();

    {
        std::ofstream(dir / "huge.deb").close();
        // One byte over maximumPackageBytes is refused by size.
        fs::resize_file(dir / "huge.deb", maximumPackageBytes + 1);
    }
    auto huge = signPackage(dir / "huge.deb", pair.secret);
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("the most the app downloads"), std::string::npos) << huge.error();
    // A package that does not exist fails too.
    EXPECT_FALSE(signPackage(dir / "absent.deb", pair.secret));
}

} // namespace
} // namespace wrenlings::catalogtool
