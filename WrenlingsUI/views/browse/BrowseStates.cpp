/*
 * Draws and lays out two states around the Browse grid: a rounded banner strip with a symbol, a
 * wrapped message and Retry, and the empty-grid message with one way back. BannerRow keeps the
 * last banner set on it and derives its message, tooltip and height from that banner. Its height
 * follows its width, because the message wraps in the space left of Retry. EmptyGrid reads the
 * model on each refresh to choose its title, symbol and the one visible button, which either
 * clears the query or drops the area filter. Each widget measures its text in one place and reuses
 * that measure when painting, so geometry and drawing agree.
 */
#include "BrowseStates.h"

#include "BrowseKit.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRLinkStyle.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsUI/models/browse/SearchText.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <cmath>

namespace wrenlings {

namespace {

// Insets and gaps of the banner's content, in points; messageRect, heightForWidth and paintEvent
// all use them, so changing one moves the text and the height together.
constexpr double bannerPadH = 14;
constexpr double bannerPadV = 11;
constexpr double bannerSpacing = 10;
constexpr double bannerSymbolBox = 18;
constexpr double bannerMinGap = 8;

QFont bannerFont() {
    return WRType::jakarta(13, QFont::Medium);
}

} // namespace

// MARK: - Banner

BannerRow::BannerRow(std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), retry(new WRLinkButton(QStringLiteral("Retry"), WRLinkStyle{13}, this)) {
    // The callback is moved into the lambda and tested for emptiness, so a banner built without a
    // retry action ignores clicks.
    connect(retry, &QAbstractButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
    retry->setAccessibleName(QStringLiteral("Retry"));
    // A fixed vertical policy with height-for-width makes the parent ask heightForWidth, because
    // the wrapped message grows taller as the width shrinks.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BannerRow::setBanner(const BrowseModel::Banner& banner) {
    current = banner;
    // Escaped so the locale's date text is shown literally even if Qt treats the tooltip as rich
    // text.
    setToolTip(help(banner).toHtmlEscaped());
    setAccessibleName(message());
    updateGeometry();
    // Called directly so Retry is re-centred for the new height before any real resize arrives.
    resizeEvent(nullptr);
    update();
}

QString BannerRow::message() const {
    if (!current)
        return {};
    // Offline banners always show the model's fixed offline text; every other kind shows the
    // banner's own message.
    return current->kind == BrowseModel::Banner::Kind::offline ? BrowseKit::text(BrowseModel::offlineMessage)
                                                               : BrowseKit::text(current->message);
}

QString BannerRow::help() const {
    return current ? help(*current) : QString();
}

QString BannerRow::help(const BrowseModel::Banner& banner) {
    if (banner.kind != BrowseModel::Banner::Kind::offline || !banner.lastUpdated)
        return {};
    // lastUpdated is in seconds and may be fractional; it is rounded to whole milliseconds, so
    // 1.2345 s becomes 1235 ms.
    const auto when = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround(banner.lastUpdated->unixSeconds() * 1000)));
    const QLocale locale = QLocale::system();
    return QStringLiteral("Characters last checked ") + locale.toString(when.date(), QLocale::ShortFormat) +
           QStringLiteral(" ") + locale.toString(when.time(), QLocale::ShortFormat);
}

QRectF BannerRow::messageRect(double width) const {
    const double left = bannerPadH + bannerSymbolBox + bannerSpacing;
    // The text runs from after the symbol box to before Retry, keeping a spacing plus a minimum
    // gap from it; the width is clamped to 1 so a very narrow banner can still be measured.
    const double right = width - bannerPadH - retry->sizeHint().width() - bannerSpacing - bannerMinGap;
    const double textWidth = std::max(1.0, right - left);
    const double h =
        BrowseKit::wrappedHeight({BrowseKit::Run{message(), std::nullopt}}, bannerFont(), textWidth, 0, 2);
    return {left, bannerPadV, textWidth, h};
}

int BannerRow::heightForWidth(int width) const {
    const double text = messageRect(width).height();
    // The row is at least as tall as its tallest item, with 18 being the symbol box. Example: a
    // 34-point message beside a 22-point Retry gives ceil(34 + 2 × 11) = 56.
    const double content = std::max({text, static_cast<double>(retry->sizeHint().height()), 18.0});
    return static_cast<int>(std::ceil(content + 2 * bannerPadV));
}

QSize BannerRow::sizeHint() const {
    // Width 400 only seeds the hint; layouts that honour height-for-width ask for the real width.
    return {400, heightForWidth(400)};
}

void BannerRow::resizeEvent(QResizeEvent*) {
    const QSize s = retry->sizeHint();
    // Retry sits against the right padding, centred vertically; the integer division rounds its
    // top down.
    retry->setGeometry(static_cast<int>(width() - bannerPadH - s.width()), (height() - s.height()) / 2,
                       s.width(), s.height());
}

void BannerRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(WRColor::mist);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    if (!current)
        return;
    const QRectF text = messageRect(width());
    // Symbol and text are centred on the row's middle rather than hung from the top padding, so a
    // one-line message sits level with Retry.
    const double middle = height() / 2.0;
    const std::string_view symbol =
        current->kind == BrowseModel::Banner::Kind::offline ? "wifi.slash" : "exclamationmark.circle";
    // The 13-point glyph is centred in the 18-point symbol box, 2.5 points in from each side.
    BrowseKit::drawSymbol(p, symbol, QRectF(bannerPadH + 2.5, middle - 6.5, 13, 13), WRColor::slate);
    BrowseKit::drawWrapped(p, {BrowseKit::Run{message(), std::nullopt}}, bannerFont(), WRColor::ink,
                           QPointF(text.left(), middle - text.height() / 2), text.width(), 0, Qt::AlignLeft,
                           2);
}

// MARK: - Empty grid

EmptyGrid::EmptyGrid(std::shared_ptr<BrowseModel> model, QWidget* parent)
    : QWidget(parent), model(std::move(model)),
      clear(new WRButton(BrowseKit::text(BrowseModel::clearSearchTitle),
                         WRButtonStyle{WRButtonStyle::Kind::secondary, false, 32}, this)),
      showAll(new WRButton(BrowseKit::text(BrowseModel::showAllTitle),
                           WRButtonStyle{WRButtonStyle::Kind::secondary, false, 32}, this)) {
    // Each button takes one route back to a full grid: an empty query, or no selected area.
    connect(clear, &QAbstractButton::clicked, this, [this] { this->model->setQuery(""); });
    connect(showAll, &QAbstractButton::clicked, this, [this] { this->model->select(std::nullopt); });
    clear->setAccessibleName(clear->text());
    showAll->setAccessibleName(showAll->text());
    refresh();
}

bool EmptyGrid::searching() const {
    // A query made only of whitespace counts as no search, so it shows the empty-area title and no
    // Clear button.
    return !SearchText::trimmed(model->query(), SearchText::Trim::whitespaceAndNewlines).empty();
}

QString EmptyGrid::title() const {
    const std::string q = SearchText::trimmed(model->query(), SearchText::Trim::whitespaceAndNewlines);
    return q.empty() ? BrowseKit::text(BrowseModel::emptyAreaTitle)
                     : BrowseKit::text(BrowseModel::noMatchTitle(q));
}

std::optional<QString> EmptyGrid::buttonTitle() const {
    if (const WRButton* b = button())
        return b->text();
    return std::nullopt;
}

WRButton* EmptyGrid::button() const {
    // With both a query and an area filter, only Clear is offered.
    if (searching())
        return clear;
    if (model->filtering())
        return showAll;
    return nullptr;
}

void EmptyGrid::refresh() {
    WRButton* shown = button();
    clear->setVisible(shown == clear);
    showAll->setVisible(shown == showAll);
    setAccessibleName(title());
    place();
    update();
}

double EmptyGrid::titleTop() const {
    // The symbol's top (96 + 24), its height (22) and a 14-point gap, matching where paintEvent
    // draws the symbol.
    return 96 + 24 + 22 + 14;
}

void EmptyGrid::place() {
    const double inner = std::max(1.0, width() - 48.0);
    const double titleHeight = BrowseKit::wrappedHeight({BrowseKit::Run{title(), std::nullopt}},
                                                        WRType::jakarta(15, QFont::DemiBold), inner, 0);
    // The buttons sit 14 points below the wrapped title, so a longer title pushes them down; both
    // share this spot, and refresh hides all but one.
    const double top = titleTop() + titleHeight + 14;
    for (WRButton* b : {clear, showAll}) {
        const QSize s = b->sizeHint();
        b->setGeometry((width() - s.width()) / 2, static_cast<int>(std::ceil(top)), s.width(), s.height());
    }
}

void EmptyGrid::resizeEvent(QResizeEvent*) {
    place();
}

void EmptyGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), WRColor::paper);
    const double centre = width() / 2.0;
    BrowseKit::drawSymbol(p, symbol(), QRectF(centre - 11, 96 + 24, 22, 22), WRColor::slate);
    // The title wraps within 24-point margins on each side, the same width place uses to measure
    // it.
    const double inner = std::max(1.0, width() - 48.0);
    BrowseKit::drawWrapped(p, {BrowseKit::Run{title(), std::nullopt}}, WRType::jakarta(15, QFont::DemiBold),
                           WRColor::ink, QPointF(24, titleTop()), inner, 0, Qt::AlignHCenter);
}

} // namespace wrenlings
