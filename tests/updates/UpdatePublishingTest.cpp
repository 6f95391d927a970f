// A package signed by the publisher tool, as a deployment signs its releases, passes the updater's check.
#include "updates/Appcast.h"
#include "updates/AppcastSignature.h"

#include "TestSigning.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace wrenlings {
namespace {

#ifdef WRENLINGS_CATALOG_TOOL
// The tool's standard output; empty when it failed.
std::string run(const std::string& arguments) {
    // Standard error goes to /dev/null, so only what the tool prints on standard output reaches
    // the caller.
    const std::string command = std::string(WRENLINGS_CATALOG_TOOL) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    // A non-zero exit status discards whatever was read, so a failing tool gives the same empty
    // string as a pipe that could not be opened.
    return ::pclose(pipe) == 0 ? out : std::string();
}
#endif

TEST(UpdatePublishing, ThePublisherToolsSignatureVerifies) {
#ifndef WRENLINGS_CATALOG_TOOL
    GTEST_SKIP() << "the publisher tool is not part of this build";
#else
    testing::TempDir dir;
    // keygen fills the keys directory with the files read below: update.key, update.pub and
    // catalog.pub.
    ASSERT_FALSE(run("keygen " + (dir / "keys").string()).empty());
    const std::string bytes = testing::packageBytes(70'000, 'k');
    const auto package = dir.write("Wrenlings-1.5.deb", bytes);
    std::string attributes =
        run("sign-package --key " + (dir / "keys/update.key").string() + " " + package.string());
    ASSERT_FALSE(attributes.empty());
    // Trailing newlines are cut so the tool's attributes can be spliced into the enclosure tag as
    // they are.
    while (!attributes.empty() && attributes.back() == '\n') {
        attributes.pop_back();
    }
    const auto items = Appcast::parse("<rss><channel><item><enclosure url=\"https://h/Wrenlings-1.5.deb\" "
                                      "sparkle:version=\"150\" sparkle:shortVersionString=\"1.5\" " +
                                      attributes + "/></item></channel></rss>");
    ASSERT_TRUE(items.has_value()) << attributes;
    std::string publicKey = dir.read("keys/update.pub");
    while (!publicKey.empty() && publicKey.back() == '\n') {
        publicKey.pop_back();
    }
    const auto key = AppcastSignature::publicKey(publicKey);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(items->front().length, 70'000);
    EXPECT_TRUE(AppcastSignature::verify(bytes, items->front(), key));
    // The same length, with one byte dropped and one appended, so only the content differs and the
    // signature must fail.
    EXPECT_FALSE(AppcastSignature::verify(bytes.substr(1) + "x", items->front(), key));
    // A well-formed key from the same keygen run, but not the one that signed the package.
    const auto catalogKey = AppcastSignature::publicKey(dir.read("keys/catalog.pub").substr(0, 44));
    EXPECT_FALSE(AppcastSignature::verify(bytes, items->front(), catalogKey))
        << "only the update key signs packages";
#endif
}

} // namespace
} // namespace wrenlings
