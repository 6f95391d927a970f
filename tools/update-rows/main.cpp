// wrenlings-update-rows-preview OUTDIR: renders the update rows in every state they can show, at 1x and 2x,
// as OUTDIR/update-rows-<state>[@2x].png. Runs without a display (offscreen) unless one is asked for.

#include "Wrenlings/UpdateControllerPort.h"
#include "WrenlingsUI/views/settings/UpdateRows.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <map>

using namespace wrenlings;

namespace {

// The preferences of a run that never touches the user's own.
class Preferences final : public UpdateDefaults {
  public:
    // Lookups return nothing for a key that was never set, just like an unset preference.
    std::optional<bool> boolValue(std::string_view key) const override {
        const auto it = bools.find(std::string(key));
        return it == bools.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    std::optional<double> numberValue(std::string_view key) const override {
        const auto it = numbers.find(std::string(key));
        return it == numbers.end() ? std::nullopt : std::optional<double>(it->second);
    }
    // Setters overwrite any earlier value for the key.
    void setBool(std::string_view key, bool value) override { bools[std::string(key)] = value; }
    void setNumber(std::string_view key, double value) override { numbers[std::string(key)] = value; }

  private:
    std::map<std::string, bool> bools;
    std::map<std::string, double> numbers;
};

// One state to render. The name becomes part of the output file name, and `automatic` is stored as
// the automatic-updates preference.
struct Scene {
    const char* name;
    bool automatic;
    std::optional<UpdateState> result; // absent: idle; `checking` stays checking
};

// The rows on the Settings page's paper, inside a card as the grouped form draws them.
class Card : public QWidget {
  public:
    // Side margins of 24 and a fixed width of 600 + 48 leave the rows exactly 600 px of content
    // width.
    explicit Card(std::shared_ptr<UpdatesModel> model) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 20, 24, 20);
        layout->addWidget(new UpdateRows(std::move(model), this));
        setFixedWidth(600 + 48);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(rect(), WRColor::paper);
        p.setPen(WRColor::hairline);
        p.setBrush(WRColor::paper);
        // The outline is inset half a pixel less than the margins. That centres the 1 px hairline
        // on pixel centres, so it draws crisply under antialiasing.
        p.drawRoundedRect(QRectF(rect()).adjusted(23.5, 19.5, -23.5, -19.5), 10, 10);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: wrenlings-update-rows-preview OUTDIR\n", stderr);
        return 2;
    }
    // An existing QT_QPA_PLATFORM is kept. The variable must be set before QApplication is
    // created, because that is when the platform is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    WRType::registerFonts();
    const std::filesystem::path out = argv[1];
    // This overload throws if the folder cannot be created.
    std::filesystem::create_directories(out);

    // An update fixture used only by the ready scene.
    const StagedUpdate staged{
        {"1.5", 150, "https://updates.wrenlings.example/downloads/Wrenlings-1.5.deb", 1, "", {}},
        "/nowhere",
        Date::now()};
    const Scene scenes[] = {
        {"idle", true, std::nullopt},
        {"idle-off", false, std::nullopt},
        {"checking", true, UpdateState::checking()},
        {"ready", true, UpdateState::ready(staged)},
        {"up-to-date", true, UpdateState::upToDate()},
        {"failed", true, UpdateState::failed(UpdateFailure::unreachable)},
        {"failed-off", false, UpdateState::failed(UpdateFailure::unreachable)},
    };
    for (const auto& scene : scenes) {
        // Each scene gets new preferences, a new controller and a new model, so no state carries
        // over between renders.
        auto defaults = std::make_shared<Preferences>();
        defaults->setBool(UpdateController::automaticKey, scene.automatic);
        const auto result = scene.result;
        // The check callback answers at once with the scene's result. The checking scene never
        // calls done, so the controller stays checking. The other hooks do nothing.
        auto controller = UpdateController::create({
            [result](Date, std::function<void(UpdateState)> done) {
                if (result && result->kind() != UpdateState::Kind::checking) {
                    done(*result);
                }
            },
            defaults,
            [] { return Date::now(); },
            [](Date, std::function<void()>) {},
            [](const std::filesystem::path&) {},
            [](const StagedUpdate&) { return std::optional<std::filesystem::path>(); },
            {},
        });
        auto model = std::make_shared<UpdatesModel>(std::make_shared<UpdateControllerPort>(controller),
                                                    UpdatesModel::version("1.4", "52"));
        // Scenes without a result never check, so they render the idle rows with automatic updates
        // on or off.
        if (result) {
            model->checkNow();
        }
        Card card(model);
        // Uses heightForWidth when the layout supports it, and otherwise the size hint's height.
        card.resize(card.width(), card.heightForWidth(card.width()) > 0 ? card.heightForWidth(card.width())
                                                                        : card.sizeHint().height());
        for (const int scale : {1, 2}) {
            // The image is sized in device pixels and given a matching device pixel ratio. The
            // card therefore renders at its logical size, and the 2x image has twice the pixels in
            // each direction.
            QImage image(card.size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            card.render(&image);
            const auto file =
                out / (std::string("update-rows-") + scene.name + (scale == 2 ? "@2x" : "") + ".png");
            // The first save that fails exits with 1, leaving earlier images in place.
            if (!image.save(QString::fromStdString(file.string()))) {
                std::fprintf(stderr, "could not write %s\n", file.c_str());
                return 1;
            }
        }
    }
    return 0;
}
