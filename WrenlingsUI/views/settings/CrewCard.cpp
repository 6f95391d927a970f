/*
 * Builds the crew grid of the settings pane. CrewCard reads the shown members from the
 * SettingsModel and joins what each tile would show into a key per tile; only when those keys
 * change does it drop its tiles and lay out new CrewTiles, up to three to a row. Each CrewTile
 * stacks a PortraitBox (a painted miniature desktop with the IslandPortrait centred at its top
 * edge) over its texts, and exposes the whole tile as one accessible element. The card rebuilds
 * once when constructed and again on crew or packs notifications.
 */
#include "CrewCard.h"

#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/stage/GuidePeek.h"
#include "WrenlingsUI/views/kit/TextBlock.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include "WrenlingsUI/models/settings/SettingsModel.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// MARK: - PortraitBox

PortraitBox::PortraitBox(std::optional<QImage> image, double ledge, QWidget* parent)
    : QWidget(parent),
      portrait_(new IslandPortrait(std::move(image), QSizeF(notchWidth, notchHeight), cell,
                                   std::isfinite(ledge) ? std::clamp(ledge, 0.0, 1.0) : 0, this)) {
    setFixedHeight(boxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

bool PortraitBox::hasImage() const {
    return portrait_->hasImage();
}

// Integer division puts an odd leftover pixel on the right: with a hint 80 wide in a 161-wide box,
// the island starts at x 40 and 41 pixels remain after it.
void PortraitBox::resizeEvent(QResizeEvent*) {
    // The island hangs from the top edge, centred.
    const QSize size = portrait_->sizeHint();
    portrait_->setGeometry((width() - size.width()) / 2, 0, size.width(), size.height());
}

// The clip is set before both fills, so the wallpaper and the full-width menu-bar strip share the
// rounded corners.
void PortraitBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), corner, corner);
    p.setClipPath(box);
    p.fillRect(rect(), WRColor::wallpaper);
    p.fillRect(QRectF(0, 0, width(), menuBarHeight), WRColor::menuBar);
}

// MARK: - CrewTile

CrewTile::CrewTile(const Pack& pack, const std::shared_ptr<ArtStore>& art, const QString& themeName,
                   const QString& about, bool isHost, QWidget* parent)
    : QWidget(parent), packID_(pack.id) {
    // Stays empty unless there is an art store and it returns art for the pack; the happy
    // expression of that art is used.
    std::optional<QImage> image;
    if (art)
        if (const auto cut = art->art(pack))
            image = cut->image(Expression::happy);
    portrait_ = new PortraitBox(std::move(image), pack.expressions.ledge, this);
    const auto lines = [](const QFont& font, const QColor& color, int maxLines) {
        return TextBlock::Style{font, color, Qt::AlignLeft, 0, maxLines, 0};
    };
    name_ = new TextBlock(qs(pack.name), lines(WRType::cardName(), WRColor::ink, 1), this);
    themeLine_ = new TextBlock(isHost ? themeName + QString::fromUtf8(" \u00b7 Host") : themeName,
                               lines(WRType::meta(), WRColor::slate, 1), this);
    // The about text wraps to every line it needs: a tile three to a row is too narrow for some in two.
    about_ = new TextBlock(about, lines(WRType::jakarta(12, QFont::Normal), WRColor::slate, 0), this);

    // The gaps are 10, 3 and 6 pixels; the trailing stretch takes any extra height, so tiles in
    // one grid row keep their texts at the top when a neighbour's about text runs longer.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(portrait_);
    column->addSpacing(10);
    column->addWidget(name_);
    column->addSpacing(3);
    column->addWidget(themeLine_);
    column->addSpacing(6);
    column->addWidget(about_);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // One element for assistive technology: the tile speaks for its parts.
    setAccessibleName(accessibleText());
    // The tile is static text and every part, the portrait inside the box included, is hidden, so
    // only the tile's name set above is read out.
    WidgetAccessible::describe(this, WidgetAccessible::Description::withRole(QAccessible::StaticText));
    WidgetAccessible::Description hidden;
    hidden.hidden = true;
    for (QWidget* part :
         std::initializer_list<QWidget*>{portrait_, portrait_->portrait(), name_, themeLine_, about_})
        WidgetAccessible::describe(part, hidden);
}

// An empty about text is left out, so the text then ends after the theme line with no trailing
// comma.
QString CrewTile::accessibleText() const {
    QStringList parts{name_->text(), themeLine_->text()};
    if (!about_->text().isEmpty())
        parts << about_->text();
    return parts.join(", ");
}

// MARK: - CrewCard

CrewCard::CrewCard(std::shared_ptr<SettingsModel> model, std::shared_ptr<ArtStore> art, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), art_(std::move(art)), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    grid_->setHorizontalSpacing(columnSpacing);
    grid_->setVerticalSpacing(rowSpacing);
    // Other properties are ignored; rebuild also returns early when nothing shown changed, so
    // repeated notifications are cheap.
    subscription_ = model_->subscribe([this](SettingsProperty property) {
        if (property == SettingsProperty::crew || property == SettingsProperty::packs)
            rebuild();
    });
    rebuild();
}

// A theme with no member, or whose member's pack the model cannot find, is skipped. A theme
// missing from the catalog shows its own key as name and an empty about. A theme listed twice in
// the order gives two entries here.
std::vector<CrewCard::Member> CrewCard::members(const SettingsModel& model) {
    std::vector<Member> out;
    const std::string host = model.shownHost();
    for (const std::string& theme : model.crew().order) {
        const auto it = model.crew().members.find(theme);
        if (it == model.crew().members.end())
            continue;
        const Pack* pack = model.pack(it->second);
        if (!pack)
            continue;
        const auto def = model.catalog().themes.find(theme);
        const bool known = def != model.catalog().themes.end();
        out.push_back({theme, *pack, known ? def->second.name : theme,
                       known ? def->second.about : std::string(), pack->id == host});
    }
    return out;
}

// Clamps into 1..3: no tiles gives 1 column, 2 gives 2, 5 gives 3.
int CrewCard::columns(std::size_t tiles) {
    return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(tiles, 1), 3));
}

void CrewCard::rebuild() {
    const auto members = CrewCard::members(*model_);
    std::vector<std::string> shown;
    for (const auto& m : members)
        shown.push_back(m.theme + '\n' + m.pack.id + '\n' + m.pack.name + '\n' + m.themeName + '\n' +
                        m.about + '\n' + (m.isHost ? "host" : ""));
    // An empty tile list never skips, so an empty crew runs the rest each time, which only resets
    // the columns.
    if (shown == shown_ && !tiles_.empty())
        return;
    shown_ = std::move(shown);

    // Tiles leave the grid and hide at once; deleteLater defers their deletion to the event loop.
    for (CrewTile* tile : tiles_) {
        grid_->removeWidget(tile);
        tile->hide();
        tile->deleteLater();
    }
    tiles_.clear();
    // A QGridLayout keeps its column count after widgets leave it, so every old column is reset:
    // going from three tiles to one would otherwise leave the two unused columns stretching beside
    // the single tile.
    for (int c = 0; c < grid_->columnCount(); ++c) {
        grid_->setColumnStretch(c, 0);
        grid_->setColumnMinimumWidth(c, 0);
    }

    columns_ = columns(members.size());
    for (int c = 0; c < columns_; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, 10);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& m = members[i];
        auto* tile = new CrewTile(m.pack, art_, qs(m.themeName), qs(m.about), m.isHost, this);
        // Tiles fill row by row: with 5 members in 3 columns, index 4 goes to row 1, column 1.
        // AlignTop keeps a shorter tile at the top of its row.
        grid_->addWidget(tile, static_cast<int>(i) / columns_, static_cast<int>(i) % columns_, Qt::AlignTop);
        tiles_.push_back(tile);
    }
}

} // namespace wrenlings
