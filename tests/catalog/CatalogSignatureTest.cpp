/*
 * Tests CatalogSignature, which checks a base64 Ed25519 signature over the exact index bytes
 * against an optional public key. Fixtures sign with a KeyPair, and libsodium helpers build raw
 * bytes and standard base64 for edge cases. Cases cover tolerated surrounding white space, refused
 * encodings and lengths, known-answer vectors, public key parsing, the strict base64 decoder,
 * trimming, UTF-8 checks and the sha256Hex format.
 */
#include "catalog/CatalogSignature.h"

#include "SignedCatalog.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace {

using namespace wrenlings;
using wrenlings::testing::KeyPair;

// Decodes hex into bytes with libsodium; the output is half the input's length. Parse errors are
// not checked, so callers pass only valid hex.
std::string fromHex(std::string_view hex) {
    std::string out(hex.size() / 2, '\0');
    sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(), nullptr,
                   nullptr, nullptr);
    return out;
}

// Encodes as standard base64 with padding. The ENCODED_LEN size counts a terminating NUL, which
// the resize drops.
std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

class Signature : public ::testing::Test {
  protected:
    KeyPair keys;
    const std::string index = "{\"format\": 1}\n";
    std::string signature = keys.sign(index); // base64 text and a line feed
    // bare drops the trailing line feed; 64 signature bytes encode to 88 base64 characters with
    // padding.
    std::string bare = signature.substr(0, signature.size() - 1);
    std::optional<PublicKey> key = keys.publicKey;
};

// White space at either end is trimmed before decoding, including multi-byte Unicode white space.
TEST_F(Signature, AcceptsTheSignatureWithOrWithoutSurroundingWhiteSpace) {
    EXPECT_EQ(bare.size(), 88u);
    for (const std::string& text : {bare, bare + "\n", bare + "\r\n", "  \t" + bare + " \n\n", "\n" + bare,
                                    bare + "\xC2\xA0", "\xE2\x80\xA8" + bare + "\xE3\x80\x80"})
        EXPECT_TRUE(CatalogSignature::verify(index, text, key)) << text;
}

// White space inside the text, missing padding, invalid UTF-8, a byte order mark and decoded
// lengths other than 64 are all refused.
TEST_F(Signature, RefusesEverythingElse) {
    std::string urlSafe = bare;
    for (char& c : urlSafe)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    // The URL-safe case tests something only if the signature contained + or /; otherwise urlSafe
    // equals bare and would verify.
    const bool hadAlphabetCharacters = urlSafe != bare;
    std::string tampered = bare;
    // Swapping one character between A and B keeps the text valid base64 but changes the signature
    // bytes.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wrapped over two lines", bare.substr(0, 44) + "\n" + bare.substr(44)},
        {"space inside", bare.substr(0, 44) + " " + bare.substr(44)},
        {"padding missing", bare.substr(0, 86)},
        {"empty", ""},
        {"only white space", " \n"},
        {"not UTF-8", bare + "\xFF"},
        {"byte order mark", "\xEF\xBB\xBF" + bare},
        {"63 bytes", base64(std::string(63, 'x'))},
        {"65 bytes", base64(std::string(65, 'x'))},
        {"another signature", tampered},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(CatalogSignature::verify(index, text, key)) << name;
    if (hadAlphabetCharacters) {
        EXPECT_FALSE(CatalogSignature::verify(index, urlSafe, key)) << "URL-safe alphabet";
    }
}

// The signature covers exact bytes: an appended space or a CRLF ending fails, and so does a
// missing or different key.
TEST_F(Signature, CoversTheIndexByteForByte) {
    EXPECT_FALSE(CatalogSignature::verify(index + " ", signature, key));
    EXPECT_FALSE(CatalogSignature::verify("{\"format\": 1}\r\n", signature, key));
    EXPECT_FALSE(CatalogSignature::verify(index, signature, std::nullopt));
    EXPECT_FALSE(CatalogSignature::verify(index, signature, KeyPair().publicKey));
}

TEST(SignatureVectors, Rfc8032) {
    // Test 1 (empty message) and test 3 (two bytes that are not UTF-8) of RFC 8032.
    const auto key1 = CatalogSignature::publicKey(
        base64(fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    const auto sig1 =
        base64(fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a3"
                       "3bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
    ASSERT_TRUE(key1);
    EXPECT_TRUE(CatalogSignature::verify("", sig1, key1));
    const auto key3 = CatalogSignature::publicKey(
        base64(fromHex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")));
    const auto sig3 =
        base64(fromHex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16"
                       "f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"));
    EXPECT_TRUE(CatalogSignature::verify(fromHex("af82"), sig3, key3));
    // Changing one message byte breaks the vector's signature.
    EXPECT_FALSE(CatalogSignature::verify(fromHex("af83"), sig3, key3));
}

// No trimming is applied to keys, unlike signatures. Inputs of 31 and 33 bytes also encode to 44
// characters, so the decoded length is checked as well as the text length.
TEST(SignatureKey, Needs44CharactersOfStandardBase64For32Bytes) {
    const KeyPair keys;
    const auto text = keys.publicKeyBase64();
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(CatalogSignature::publicKey(text), std::optional<PublicKey>(keys.publicKey));
    for (const std::string& bad : {std::string(), text.substr(0, 43), text + "\n", " " + text,
                                   base64(std::string(31, 'k')), base64(std::string(33, 'k'))})
        EXPECT_FALSE(CatalogSignature::publicKey(bad)) << bad;
}

// decodeBase64 accepts only canonical padded standard base64, and empty text decodes to empty
// bytes.
TEST(SignatureText, Base64AndTrimming) {
    EXPECT_EQ(CatalogSignature::decodeBase64("aGk="), "hi");
    EXPECT_EQ(CatalogSignature::decodeBase64(""), "");
    // Bytes outside the alphabet (some of which libsodium's own decoder lets through) and tail bits that
    // are not zero are refused.
    for (const char* bad :
         {"aGk", "aG k=", "aGk=\n", "a-k=", "aGk==", "=aGk", "a===", "aGk=aGk=", "aGl=", "aR==",
          "\xdf\x99"
          "22022\xe0\xce\xa0"
          "a\xd5Gk\x8e\xf5"})
        EXPECT_FALSE(CatalogSignature::decodeBase64(bad)) << bad;
    // trimmed removes ASCII and Unicode white space from both ends, but it keeps a leading byte
    // order mark, which is not white space.
    EXPECT_EQ(CatalogSignature::trimmed(" \t\xC2\x85x y\xE2\x80\xAF\r\n"), "x y");
    EXPECT_EQ(CatalogSignature::trimmed("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
    // isUTF8 accepts well-formed two- and four-byte sequences and refuses each malformed sequence
    // below.
    EXPECT_TRUE(CatalogSignature::isUTF8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
        EXPECT_FALSE(CatalogSignature::isUTF8(bad));
}

// sha256Hex returns 64 lower-case hex digits; these are the standard digests of empty text and of
// abc.
TEST(Sha256, LowerCaseHex) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
