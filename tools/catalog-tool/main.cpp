// wrenlings-catalog-tool: keys, catalog packs, the signed catalog index and update package signatures.
// Run it with --help for the commands.

#include "WrenlingsData/DataBundle.h"
#include "tools/catalog-tool/CatalogTool.h"

#include <sodium.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace wrenlings::catalogtool;
    if (sodium_init() < 0) {
        std::cerr << "wrenlings-catalog-tool: libsodium could not be initialised\n";
        return exitFailure;
    }
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Environment environment{
        wrenlings::DataBundle::momentsURL(),
        [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }};
    const int status = run(arguments, environment, std::cout, std::cerr);
    std::cout.flush();
    return status;
}
