// Draws the sprite atlas of every built-in character into resources/Packs/<id>/atlas.png and a contact
// sheet of all faces into docs/art/contact-sheet.png. Everything is drawn from code, so the output only
// changes when the drawings do.
//
// usage: wrenlings-art [resources folder] [contact sheet file]

#include "Atlas.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

namespace {

bool writePng(const QImage& image, const QString& path) {
    QImageWriter writer(path, "png");
    writer.setQuality(0); // smallest file: for PNG the quality only trades speed for size
    if (writer.write(image))
        return true;
    std::fprintf(stderr, "wrenlings-art: could not write %s: %s\n", qPrintable(path),
                 qPrintable(writer.errorString()));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString source = QStringLiteral(WRENLINGS_SOURCE_DIR);
    const QString resources = argc > 1 ? QString::fromLocal8Bit(argv[1]) : source + "/resources";
    const QString sheetPath =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : source + "/docs/art/contact-sheet.png";

    QString family = QStringLiteral("sans-serif");
    const int font = QFontDatabase::addApplicationFont(resources + "/Fonts/PlusJakartaSans-Bold.ttf");
    QFontDatabase::addApplicationFont(resources + "/Fonts/PlusJakartaSans-Regular.ttf");
    if (font >= 0 && !QFontDatabase::applicationFontFamilies(font).isEmpty())
        family = QFontDatabase::applicationFontFamilies(font).first();

    const auto all = wrenlings::art::characters();
    bool ok = true;
    for (const auto& character : all) {
        const QString folder = resources + "/Packs/" + QString::fromStdString(character.id);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "wrenlings-art: could not create %s\n", qPrintable(folder));
            ok = false;
            continue;
        }
        ok = writePng(wrenlings::art::renderAtlas(character), folder + "/atlas.png") && ok;
    }
    QDir().mkpath(QFileInfo(sheetPath).absolutePath());
    ok = writePng(wrenlings::art::renderContactSheet(all, family), sheetPath) && ok;
    return ok ? 0 : 1;
}
