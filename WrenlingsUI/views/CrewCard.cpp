/*
 * Builds the crew section of the settings: a grid of one to three columns, with a tile for each
 * crew member whose pack resolves. Each tile shows a portrait on a drawn screen under the island,
 * the pack's name, its theme line and up to two lines about it. ClampedText wraps text, caps it at
 * a line count and elides the last line shown, while PortraitBox paints the backdrop, island and
 * art. CrewCard rebuilds its tiles when the model reports a crew or packs change, and keeps them
 * when nothing shown has changed.
 */
#include "CrewCard.h"

#include "ArtStore.h"
#include "IslandShape.h"
#include "Palette.h"
#include "SettingsAccessible.h"
#include "WRColor.h"
#include "WRType.h"

#include "WrenlingsUI/models/SettingsModel.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

// The island of the portrait, as the setup guide draws it: ears of 10 and a wide bottom radius.
constexpr double islandEar = 10;
constexpr double islandRadius = 28;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// MARK: - ClampedText

ClampedText::ClampedText(const QString& text, const QFont& font, const QColor& color, int maxLines,
                         QWidget* parent)
    : QWidget(parent), text_(text), color_(color), maxLines_(std::max(1, maxLines)) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts ask heightForWidth, which follows the wrapped line count.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ClampedText::lines(double width) const {
    QStringList out;
    // Empty text or no width gives no lines and so zero height.
    if (text_.isEmpty() || width <= 0)
        return out;
    QTextLayout layout(text_, font());
    QTextOption option;
    // A word wider than the line breaks mid-word.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> spans;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const QFontMetricsF fm(font());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto [start, length] = spans[i];
        if (static_cast<int>(i) == maxLines_ - 1 && spans.size() > i + 1) {
            // The last line shown holds the rest of the text, cut to fit.
            out << fm.elidedText(text_.mid(start).simplified(), Qt::ElideRight, width);
            break;
        }
        // Trims the space left at each wrap.
        out << text_.mid(start, length).trimmed();
    }
    return out;
}

QSize ClampedText::sizeHint() const {
    const QFontMetricsF fm(font());
    const double natural = std::ceil(fm.horizontalAdvance(text_));
    // Asks for the text's one-line width, capped at 240.
    const int w = static_cast<int>(std::min(natural, 240.0));
    return {w, heightForWidth(w)};
}

QSize ClampedText::minimumSizeHint() const {
    // One line's height when any text fits, else zero.
    return {10,
            heightForWidth(10) > 0 ? static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing())) : 0};
}

int ClampedText::heightForWidth(int width) const {
    const auto shown = lines(width);
    // Line count times line spacing, rounded up: two lines at 15.5 give 31.
    return static_cast<int>(
        std::ceil(static_cast<double>(shown.size()) * QFontMetricsF(font()).lineSpacing()));
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font());
    p.setPen(color_);
    const QFontMetricsF fm(font());
    double y = 0;
    for (const QString& line : lines(width())) {
        p.drawText(QRectF(0, y, width(), fm.lineSpacing()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += fm.lineSpacing();
    }
}

// MARK: - PortraitBox

PortraitBox::PortraitBox(std::optional<QImage> image, double ledge, QWidget* parent)
    : QWidget(parent), image_(std::move(image)),
      ledge_(std::isfinite(ledge) ? std::clamp(ledge, 0.0, 1.0) : 0) {
    setFixedHeight(boxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRectF PortraitBox::islandRect(double width, double ledge) {
    // At least the notch width or cell + 34, plus an ear on each side. The height reaches `ledge ×
    // cell` below the art's top edge, so the character sits in the island by that share.
    const double w = std::max(notchWidth, cell + 34) + 2 * islandEar;
    return {(width - w) / 2, 0, w, ledge * cell + notchHeight + 2};
}

QRectF PortraitBox::imageRect(double width) {
    return {(width - cell) / 2, notchHeight + 2, cell, cell};
}

void PortraitBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), corner, corner);
    // Everything painted below is clipped to the rounded box.
    p.setClipPath(box);
    p.fillRect(rect(), WRColor::wallpaper);
    p.fillRect(QRectF(0, 0, width(), menuBarHeight), WRColor::menuBar);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::island);
    // Painted before the art, so the island lies behind the character.
    p.drawPath(IslandShape{islandEar, islandRadius}.path(islandRect(width(), ledge_)));
    // Without art, the box shows only the backdrop and the island.
    if (image_ && !image_->isNull())
        p.drawImage(imageRect(width()), *image_);
}

// MARK: - CrewTile

CrewTile::CrewTile(const Pack& pack, const std::shared_ptr<ArtStore>& art, const QString& themeName,
                   const QString& about, bool isHost, QWidget* parent)
    : QWidget(parent), packID_(pack.id) {
    SettingsAccessible::install();
    std::optional<QImage> image;
    // Without an art store or a cut for the pack, the portrait has no image.
    if (art)
        if (const auto cut = art->art(pack))
            image = cut->image(Expression::happy);
    portrait_ = new PortraitBox(std::move(image), pack.expressions.ledge, this);
    name_ = new ClampedText(qs(pack.name), WRType::cardName(), WRColor::ink, 1, this);
    themeLine_ = new ClampedText(isHost ? themeName + QString::fromUtf8(" \u00b7 Host") : themeName,
                                 WRType::meta(), WRColor::slate, 1, this);
    about_ = new ClampedText(about, WRType::jakarta(12, QFont::Normal), WRColor::slate, 2, this);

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
    // The stretch keeps the text at the top when tiles in a row differ in height.
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString CrewTile::accessibleText() const {
    QStringList parts{name_->text(), themeLine_->text()};
    // The about text joins the spoken label only when present.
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
    // Only crew and packs changes rebuild; the subscription is kept in a member for the card's
    // lifetime.
    subscription_ = model_->subscribe([this](SettingsProperty property) {
        if (property == SettingsProperty::crew || property == SettingsProperty::packs)
            rebuild();
    });
    rebuild();
}

std::vector<CrewCard::Member> CrewCard::members(const SettingsModel& model) {
    std::vector<Member> out;
    const std::string host = model.shownHost();
    // Follows the crew's order; a theme with no member, or whose pack the model cannot find, is
    // skipped. An unknown theme shows its key as its name, with no about text.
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

int CrewCard::columns(std::size_t tiles) {
    // Zero tiles still give one column, and five give three.
    return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(tiles, 1), 3));
}

void CrewCard::rebuild() {
    const auto members = CrewCard::members(*model_);
    std::vector<std::string> shown;
    // One line per field, so any change in what is shown alters the fingerprint.
    for (const auto& m : members)
        shown.push_back(m.theme + '\n' + m.pack.id + '\n' + m.pack.name + '\n' + m.themeName + '\n' +
                        m.about + '\n' + (m.isHost ? "host" : ""));
    // Unchanged fingerprints keep the tiles; with no tiles, the rebuild runs anyway.
    if (shown == shown_ && !tiles_.empty())
        return;
    shown_ = std::move(shown);

    for (CrewTile* tile : tiles_) {
        grid_->removeWidget(tile);
        tile->hide();
        // deleteLater frees the tile once control returns to the event loop.
        tile->deleteLater();
    }
    tiles_.clear();
    // The grid keeps its old columns, so their stretch and minimum width are reset before the new
    // count is set.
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
        // Fills rows left to right: with five members in three columns, the fifth goes to row 1,
        // column 1.
        grid_->addWidget(tile, static_cast<int>(i) / columns_, static_cast<int>(i) % columns_, Qt::AlignTop);
        tiles_.push_back(tile);
    }
}

} // namespace wrenlings
