// Renders the app icon into the hicolor sizes the .desktop file uses:
//   wrenlings-icon-render <resources/icons folder>
#include "WrenlingsUI/views/shell/AppIcon.h"

#include <QGuiApplication>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    // The application object is created before the argument check. AppIcon renders through Qt,
    // which needs a QGuiApplication.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wrenlings-icon-render <icons folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // Writes one PNG per hicolor size; 48, for example, goes to
    // root/hicolor/48x48/apps/wrenlings.png. The first failure exits with 1 and leaves the sizes
    // already written in place.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const auto file =
            root / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "wrenlings.png";
        if (auto written = wrenlings::AppIcon::writePNG(file, size); !written) {
            std::fprintf(stderr, "could not write %s: %s\n", file.c_str(), written.error().message().c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
    }
    return 0;
}
