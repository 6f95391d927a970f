/*
 * Draws the widgets for picking a crew: theme chips, round character faces, small capsule badges,
 * the "Change" link, a wrapping list of other characters, a whole crew row and an overlapping row
 * of friends' faces. All of them paint themselves with QPainter, using capsulePath and
 * strokeInside for shapes. Sizes come from font metrics, so each widget is exactly as big as its
 * text. Clicks and hovers reach OnboardingModel through weak pointers, so a widget that outlives
 * the model does nothing. CrewRow reads the model once when it is built: whether its theme is open
 * for changing, whether it is the host and which character is picked. It then builds either a
 * summary line or a ChangeList.
 */
#include "CrewWidgets.h"
#include "WrenlingsUI/views/kit/ViewShapes.h"

#include "WrenlingsUI/views/kit/CappedHeight.h"
#include "WrenlingsUI/views/kit/FlowLayout.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/Symbols.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

// A border of `width` drawn inside the edge of `shape`'s rectangle.
void strokeInside(QPainter& p, const QRectF& r, double width, const QColor& color, bool round) {
    // Nothing is drawn for a zero or negative width or a fully transparent colour.
    if (width <= 0 || color.alpha() == 0)
        return;
    // A pen is centred on its path, so the rectangle is inset by half the width. With width 2 on a
    // 40-wide rectangle, the path is 38 wide and the stroke covers exactly 0 to 40.
    const QRectF inner = r.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width));
    if (round)
        p.drawEllipse(inner);
    else
        p.drawPath(capsulePath(inner));
}

} // namespace

// The length is passed explicitly, so a string_view that isn't NUL-terminated converts correctly.
QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An empty text gives an empty tooltip, so none is shown. Otherwise the <qt> wrapper makes Qt read
// the tip as rich text, and escaping keeps characters such as < and & showing literally.
QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

// MARK: ThemeChip

namespace {
// Padding around the chip's text, and the lock symbol's side and its gap before the title.
constexpr double chipHPad = 6.5;
constexpr double chipVPad = 4;
constexpr double lockSide = 7.5;
constexpr double lockGap = 3;
} // namespace

ThemeChip::ThemeChip(const QString& title, bool isOn, bool isLocked, QWidget* parent)
    : QAbstractButton(parent), on(isOn), locked(isLocked) {
    setText(title);
    setFont(WRType::jakarta(11, QFont::DemiBold));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Shared with the constructor. The lock symbol changes the chip's width, so geometry is
    // refreshed along with the checked state, tooltip and accessibility.
    setState(isOn, isLocked);
}

void ThemeChip::setState(bool isOn, bool isLocked) {
    on = isOn;
    locked = isLocked;
    setChecked(on);
    setToolTip(locked ? qstr(OnboardingModel::lockedChipHelp) : QString());
    describe();
    updateGeometry();
    update();
}

void ThemeChip::describe() {
    // The locked state is spoken as ", locked" after the title and described as a checkbox with a
    // toggle action.
    setAccessibleName(locked ? text() + QStringLiteral(", locked") : text());
    WidgetAccessible::Description d = WidgetAccessible::Description::withRole(QAccessible::CheckBox);
    d.actions = {QAccessibleActionInterface::toggleAction()};
    WidgetAccessible::describe(this, d);
}

// An assistive toggle clicks the chip, so it takes the same path as a mouse click.
void ThemeChip::accessibleAction(const QString& name) {
    if (name == QAccessibleActionInterface::toggleAction())
        click();
}

// Width is the text plus, when locked, the lock and its gap, plus padding on both sides. For
// example, text 40 wide and locked gives 40 + 7.5 + 3 + 13 = 63.5 before ceilSize.
QSize ThemeChip::sizeHint() const {
    const QFontMetricsF fm(font());
    const double content = fm.horizontalAdvance(text()) + (locked ? lockSide + lockGap : 0);
    return ceilSize({content + 2 * chipHPad, fm.height() + 2 * chipVPad});
}

// Only presses inside the capsule count, not the corners outside its rounded ends.
bool ThemeChip::hitButton(const QPoint& pos) const {
    return capsulePath(QRectF(rect())).contains(QPointF(pos));
}

void ThemeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // A pressed chip is dimmed as a whole.
    if (isDown())
        p.setOpacity(0.7);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Palette::blue : Palette::white);
    p.drawPath(capsulePath(r));
    // When on, the border is the same blue as the fill, so it merges with it; when off, a grey
    // line marks the edge.
    strokeInside(p, r, 1, on ? Palette::blue : Palette::tileLine, false);
    const QColor ink = on ? Palette::white : Palette::body;
    const QFontMetricsF fm(font());
    double x = chipHPad;
    if (locked) {
        Symbols::paint(p, "lock.fill", QRectF(x, (r.height() - lockSide) / 2, lockSide, lockSide), ink);
        x += lockSide + lockGap;
    }
    p.setFont(font());
    p.setPen(ink);
    p.drawText(QRectF(x, 0, r.width() - x - chipHPad + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

// MARK: FaceView

FaceView::FaceView(std::shared_ptr<const CharacterArt> characterArt, Look look, QWidget* parent)
    : QWidget(parent), art(std::move(characterArt)), faceLook(look) {
    // Mouse tracking delivers move events without a pressed button, which hover detection needs.
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFixedSize(ceilSize({look.size, look.size}));
}

QSize FaceView::sizeHint() const {
    return ceilSize({faceLook.size, faceLook.size});
}

// Only the happy expression counts, since that is the one the face draws.
bool FaceView::hasImage() const {
    return art && art->image(Expression::happy).has_value();
}

// Returns the square the happy image fills inside a circle of `size`. Top and ledge are treated as
// fractions of the image side. The band from top to ledge, times `shown`, is scaled to span the
// circle, and its middle is put at the circle's centre. With top 0.1, ledge 0.6, shown 1 and size
// 40: h = 0.5, s = 80, x = -20, y = -20 + (0.5 - 0.35) * 80 = -8. Band middle: -8 + 0.35 * 80 =
// 20.
std::optional<QRectF> FaceView::imageRect(const CharacterArt* art, double size, double shown) {
    if (!art || !art->image(Expression::happy))
        return std::nullopt;
    const double top = art->top(Expression::happy);
    // The 0.2 floor keeps the band from being zero or negative when ledge is at or above top.
    const double h = std::max(art->ledge() - top, 0.2) * shown;
    // This check catches a zero or negative `shown`, which would otherwise divide by zero or flip
    // the image.
    if (!(h > 0))
        return std::nullopt;
    const double s = size / h;
    return QRectF((size - s) / 2, (size - s) / 2 + (0.5 - (top + h / 2)) * s, s, s);
}

// Static, so ChangeOption and FriendsRow draw faces without owning a FaceView. Opacity is
// multiplied, so a caller's own fade combines with look.opacity.
void FaceView::paint(QPainter& p, const QRectF& circle, const CharacterArt* art, const Look& look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setOpacity(p.opacity() * look.opacity);
    QPainterPath clip;
    clip.addEllipse(circle);
    // The inner save/restore limits the circular clip to the fill and the image, so the rings are
    // drawn unclipped.
    p.save();
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::tile);
    p.drawEllipse(circle);
    if (const auto r = imageRect(art, circle.width(), look.shown))
        p.drawImage(r->translated(circle.topLeft()), *art->image(Expression::happy));
    p.restore();
    // A picked face gets a 2.5-point blue ring with a 1-point white ring just inside it. Otherwise
    // it gets the look's own outline, which strokeInside skips at zero width.
    if (look.ringed) {
        strokeInside(p, circle, 2.5, Palette::blue, true);
        strokeInside(p, circle.adjusted(2.5, 2.5, -2.5, -2.5), 1, Palette::white, true);
    } else {
        strokeInside(p, circle, look.outlineWidth, look.outline, true);
    }
    p.restore();
}

void FaceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(0, 0, faceLook.size, faceLook.size), art.get(), faceLook);
}

// Reports only changes, so many move events over the same side call back once. The handler is
// copied before the call, so it may replace or clear onHover while it runs.
void FaceView::setInside(bool value) {
    if (value == inside)
        return;
    inside = value;
    if (onHover) {
        auto hover = onHover;
        hover(inside);
    }
}

// Inside means within the circle's radius, not the square widget. The event is ignored, so the
// parent still sees the move.
void FaceView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF c(faceLook.size / 2, faceLook.size / 2);
    const QPointF d = event->position() - c;
    setInside(std::hypot(d.x(), d.y()) <= faceLook.size / 2);
    event->ignore();
}

void FaceView::leaveEvent(QEvent*) {
    setInside(false);
}

// MARK: Badge

QSizeF Badge::size(const QString& text) {
    // Uses the same font as paint. Width is the rounded-up text advance plus 10; height is the
    // line height plus 3.
    const QFontMetricsF fm(WRType::jakarta(8.5, QFont::Bold));
    return {std::ceil(fm.horizontalAdvance(text)) + 10, fm.height() + 3};
}

// A host badge is blue with a white border and text; any other badge is a grey tile with
// body-coloured text.
void Badge::paint(QPainter& p, const QRectF& r, const QString& text, bool host) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(host ? Palette::blue : Palette::tile);
    p.drawPath(capsulePath(r));
    strokeInside(p, r, 1, host ? Palette::white : Palette::tileLine, false);
    p.setFont(WRType::jakarta(8.5, QFont::Bold));
    p.setPen(host ? Palette::white : Palette::body);
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
    p.restore();
}

// MARK: ChangeButton

namespace {
// Room between the label and its ring, above and below; a smaller label than the pills', a smaller room.
constexpr double changeRingPadding = 3;
} // namespace

// The open state shows as a heavier weight and as the button's checked state.
ChangeButton::ChangeButton(bool isOpen, QWidget* parent) : QAbstractButton(parent), open(isOpen) {
    setText(qstr(OnboardingModel::changeTitle));
    setFont(WRType::jakarta(10.5, open ? QFont::DemiBold : QFont::Medium));
    setCheckable(true);
    setChecked(open);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChangeButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return ceilSize({fm.horizontalAdvance(text()), fm.height()});
}

// The ring hugs the drawn label, not the whole button, and is padded by changeRingPadding.
FocusRing::Outline ChangeButton::ringOutline() const {
    // The label is drawn at the right of the button, which is only as wide as the text.
    const QFontMetricsF fm(font());
    const double advance = fm.horizontalAdvance(text());
    return FocusRing::aroundLabel(
        QRectF(width() - advance, (height() - fm.height()) / 2, advance, fm.height()), changeRingPadding);
}

// Text is right-aligned to match ringOutline; a pressed button drops to 60% opacity.
void ChangeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(isDown() ? 0.6 : 1.0);
    p.setFont(font());
    p.setPen(Palette::blue);
    p.drawText(QRectF(rect()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// MARK: ChangeOption

namespace {
constexpr double optionFace = 26;
constexpr double optionGap = 4;
const QString addOnText = QStringLiteral("Add-on");
} // namespace

// The accessible name joins the character, its theme and ", add-on" for add-on packs; the tooltip
// shows the name as plain text.
ChangeOption::ChangeOption(const Pack& pack, std::shared_ptr<const CharacterArt> characterArt,
                           const QString& themeName, QWidget* parent)
    : QAbstractButton(parent), id(pack.id), name(QString::fromStdString(pack.name)), addOn(pack.addOn),
      art(std::move(characterArt)) {
    setFont(WRType::jakarta(10, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(plainToolTip(name));
    setAccessibleName(name + QStringLiteral(", ") + themeName +
                      (addOn ? QStringLiteral(", add-on") : QString()));
}

// Stored and multiplied into the painter's opacity, so a caller can fade the option in.
void ChangeOption::setReveal(double opacity) {
    reveal = opacity;
    update();
}

// As wide as the wider of the 26-point face and the name; as tall as the face, the gap and one
// line.
QSize ChangeOption::sizeHint() const {
    const QFontMetricsF fm(font());
    return ceilSize(
        {std::max(optionFace, std::ceil(fm.horizontalAdvance(name))), optionFace + optionGap + fm.height()});
}

void ChangeOption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(reveal * (isDown() ? 0.7 : 1.0));
    const QRectF circle((width() - optionFace) / 2, 0, optionFace, optionFace);
    FaceView::Look look;
    look.size = optionFace;
    look.outline = Palette::tileLine;
    look.outlineWidth = 1;
    look.opacity = addOn ? 0.5 : 1.0;
    FaceView::paint(p, circle, art.get(), look);
    if (addOn) {
        const QSizeF s = Badge::size(addOnText);
        Badge::paint(p,
                     QRectF(circle.center().x() - s.width() / 2, circle.bottom() + 4 - s.height() / 2,
                            s.width(), s.height()),
                     addOnText, false);
    }
    const QFontMetricsF fm(font());
    p.setFont(font());
    p.setPen(addOn ? Palette::muted : Palette::body);
    p.drawText(QRectF(0, optionFace + optionGap, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
               name);
}

// Enter and leave forward hover to onHover, when one is set.
void ChangeOption::enterEvent(QEnterEvent*) {
    if (onHover)
        onHover(true);
}

void ChangeOption::leaveEvent(QEvent*) {
    if (onHover)
        onHover(false);
}

// MARK: ChangeList

ChangeList::ChangeList(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art,
                       const std::string& theme, QWidget* parent)
    : QWidget(parent) {
    // heightForWidth lets a parent layout ask how tall the wrapped list must be for a given width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    // Not resizable: resizeEvent sets the content's size itself, allowing for the scroll bar.
    scroll->setWidgetResizable(false);
    // A thin indicator in the card's colours rather than the platform's full scroll bar.
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 5px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(122, 130, 150, 140); border-radius: 2px; min-height: "
        "14px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    // The same spacing pair, 10 and 6, is passed to sizeThatFits in contentHeight and sizeHint, so
    // measurement matches layout.
    auto* flow = new FlowLayout(10, 6, false, content);
    const QString themeName = QString::fromStdString(model->themeName(theme));
    // Callbacks hold only a weak pointer, so options never keep the model alive and do nothing
    // once it is gone.
    std::weak_ptr<OnboardingModel> weak = model;
    for (const Pack& pack : model->changeOptions(theme)) {
        auto* option = new ChangeOption(pack, art ? art->art(pack) : nullptr, themeName, content);
        const std::string id = pack.id;
        option->onHover = [weak, id](bool inside) {
            if (auto m = weak.lock())
                m->hover(id, inside);
        };
        const bool addOn = pack.addOn;
        // Add-on packs go to tapAddOn; any other pack is picked for this theme. The id, theme and
        // flag are copied, since the loop's pack doesn't outlive the loop.
        connect(option, &QAbstractButton::clicked, this, [weak, id, theme, addOn] {
            if (auto m = weak.lock())
                addOn ? m->tapAddOn(id) : m->pick(id, theme);
        });
        flow->addWidget(option);
        optionButtons.push_back(option);
    }
    scroll->setWidget(content);
    // The scroll area fills its content by default; the list lies on the row's own background.
    content->setAutoFillBackground(false);
}

// Wraps the options' size hints at `width` and returns the resulting height.
double ChangeList::contentHeight(double width) const {
    std::vector<QSizeF> sizes;
    for (const auto* option : optionButtons)
        sizes.emplace_back(option->sizeHint());
    return FlowLayout::sizeThatFits(sizes, width, 10, 6).height();
}

void ChangeList::setReveal(double opacity) {
    for (auto* option : optionButtons)
        option->setReveal(opacity);
}

// Reports the unwrapped width, with the height limited to maxHeight.
QSize ChangeList::sizeHint() const {
    std::vector<QSizeF> sizes;
    for (const auto* option : optionButtons)
        sizes.emplace_back(option->sizeHint());
    const QSizeF natural = FlowLayout::sizeThatFits(sizes, std::nullopt, 10, 6);
    return ceilSize({natural.width(), std::min(maxHeight, natural.height())});
}

// Passes maxHeight and a measure of the wrapped height to CappedHeight, then rounds the result up
// to whole points.
int ChangeList::heightForWidth(int width) const {
    const QSizeF capped =
        CappedHeight::sizeThatFits(maxHeight, double(width), [this](std::optional<double> w) {
            return QSizeF(w.value_or(0), contentHeight(w.value_or(0)));
        });
    return static_cast<int>(std::ceil(capped.height()));
}

// When the wrapped content is taller than the list (half a point of slack), the content is
// narrowed by the scroll bar's width so options don't sit under it. It is then measured again at
// that width: a 300-wide list with a 5-wide bar lays out at 295. The max with 1 keeps the width
// positive.
void ChangeList::resizeEvent(QResizeEvent*) {
    scroll->setGeometry(rect());
    const bool overflows = contentHeight(width()) > height() + 0.5;
    const int barWidth = overflows ? scroll->verticalScrollBar()->sizeHint().width() : 0;
    const int w = std::max(1, width() - barWidth);
    content->resize(w, static_cast<int>(std::ceil(contentHeight(w))));
}

// MARK: CrewRow

namespace {

// The host badge lies over the face's lower edge and reaches past the row, so it lives in the row's parent.
class HostBadgeView : public QWidget {
  public:
    // Ignores the mouse, so hover and clicks reach the face beneath, and is hidden from assistive
    // tools.
    explicit HostBadgeView(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        resize(ceilSize(Badge::size(text())));
        WidgetAccessible::Description d;
        d.hidden = true; // the face says ", host"
        WidgetAccessible::describe(this, d);
    }
    static QString text() { return QStringLiteral("Host"); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Badge::paint(p, QRectF(rect()), text(), true);
    }
};

// Parented to the face, so it is deleted with it. A QPointer holds the badge, so place does
// nothing once the badge is gone.
class RowBadgeFollower : public QObject {
  public:
    RowBadgeFollower(QWidget* face, QWidget* badge) : QObject(face), face(face), badge(badge) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            place();
        return false;
    }
    void place() {
        if (!badge || !badge->parentWidget())
            return;
        // Centres the badge on the face's bottom midpoint, with its middle 6 below that edge, and
        // raises it above its siblings in the layer.
        const QPoint bottom = face->mapTo(badge->parentWidget(), QPoint(face->width() / 2, face->height()));
        badge->move(bottom.x() - badge->width() / 2, bottom.y() + 6 - badge->height() / 2);
        badge->raise();
    }

  private:
    QWidget* face;
    QPointer<QWidget> badge;
};

} // namespace

// Open when the model is changing this theme; host when this is the first selected theme.
CrewRow::CrewRow(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art,
                 const std::string& theme, QWidget* parent, QWidget* badgeLayer)
    : QWidget(parent), rowTheme(theme) {
    setAttribute(Qt::WA_TranslucentBackground);
    open = model->changingTheme() && *model->changingTheme() == theme;
    host = !model->selectedThemes().empty() && model->selectedThemes().front() == theme;
    const auto pickID = [&]() -> std::optional<std::string> {
        const auto it = model->picks().find(theme);
        return it == model->picks().end() ? std::nullopt : std::optional<std::string>(it->second);
    }();
    // No pick, or a pick the model can't resolve to a pack, leaves the row empty.
    const std::optional<Pack> pack = pickID ? model->pack(*pickID) : std::nullopt;
    const QString themeName = QString::fromStdString(model->themeName(theme));

    auto* row = new QHBoxLayout(this);
    // The host badge hangs 6 under the face: the host row keeps room for it, so that it stays off the
    // rule and the next row's face.
    const int badgeHeight = ceilSize(Badge::size(HostBadgeView::text())).height();
    // Only a host row with a pick reserves room for the badge. For a 14-point badge this is 6 + 7
    // + 2 = 15; other rows use 4. (badgeHeight + 1) / 2 rounds odd heights up.
    const int bottom = host && pack ? 6 + (badgeHeight + 1) / 2 + 2 : 4;
    row->setContentsMargins(0, 5, 0, bottom);
    row->setSpacing(10);

    FaceView::Look look;
    look.size = 40;
    // The blue ring marks a picked face.
    look.ringed = pack.has_value();
    faceView = new FaceView(pack && art ? art->art(*pack) : nullptr, look, this);
    WidgetAccessible::Description faceDescription;
    faceDescription.role = QAccessible::Graphic;
    if (pack) {
        faceView->setToolTip(plainToolTip(QString::fromStdString(pack->name)));
        faceView->setAccessibleName(QString::fromStdString(model->pickName(pack->id, theme)) +
                                    QStringLiteral(", ") + themeName +
                                    (host ? QStringLiteral(", host") : QString()));
        faceDescription.selected = true;
        std::weak_ptr<OnboardingModel> weak = model;
        const std::string id = pack->id;
        faceView->onHover = [weak, id](bool inside) {
            if (auto m = weak.lock())
                m->hover(id, inside);
        };
    } else {
        // With no pick the face is hidden from assistive tools and has no hover.
        faceDescription.hidden = true;
    }
    WidgetAccessible::describe(faceView, faceDescription);
    // An open row grows tall with its list, so the face stays at the top instead of centring.
    row->addWidget(faceView, 0, open ? Qt::AlignTop : Qt::AlignVCenter);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(4);
    trailing->setContentsMargins(0, open ? 3 : 0, 0, 0);
    row->addLayout(trailing, 1);

    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(4);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    nameBlock = new TextBlock(pack ? QString::fromStdString(pack->name) : QString(),
                              TextBlock::style(12.5, QFont::DemiBold, Palette::ink, Qt::AlignLeft, 1), this);
    names->addWidget(nameBlock);
    // When open, the one-line summary gives way to the list of other characters.
    if (!open) {
        lineBlock = new TextBlock(QString::fromStdString(model->rowLine(theme)),
                                  TextBlock::style(11, QFont::Normal, Palette::body, Qt::AlignLeft, 2), this);
        names->addWidget(lineBlock);
    }
    textColumn->addLayout(names);
    if (open) {
        list = new ChangeList(model, art, theme, this);
        textColumn->addWidget(list);
    }
    trailing->addLayout(textColumn, 1);
    trailing->addSpacing(4);

    auto* themeColumn = new QVBoxLayout;
    themeColumn->setSpacing(3);
    // The theme's name shares the first baseline of the character's name.
    const double nameAscent = QFontMetricsF(nameBlock->style().font).ascent();
    themeBlock = new TextBlock(
        themeName, TextBlock::style(10.5, QFont::DemiBold, Palette::muted, Qt::AlignRight, 1), this);
    themeBlock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const double themeAscent = QFontMetricsF(themeBlock->style().font).ascent();
    // Shifts the theme's name down by the difference in ascents, rounded, so both names share a
    // baseline. Ascents of 12 and 10 give 2 points.
    themeColumn->setContentsMargins(0, static_cast<int>(std::lround(nameAscent - themeAscent)), 0, 0);
    themeColumn->addWidget(themeBlock, 0, Qt::AlignRight);
    // The Change link appears only where the model allows changing this theme.
    if (model->canChange(theme)) {
        changeBtn = new ChangeButton(open, this);
        changeBtn->setAccessibleName(QStringLiteral("Change ") +
                                     (pack ? QString::fromStdString(pack->name) : themeName));
        changeBtn->setAccessibleDescription(QStringLiteral("Shows the other ") + themeName +
                                            QStringLiteral(" characters"));
        std::weak_ptr<OnboardingModel> weak = model;
        connect(changeBtn, &QAbstractButton::clicked, this, [weak, theme] {
            if (auto m = weak.lock())
                m->toggleChange(theme);
        });
        themeColumn->addWidget(changeBtn, 0, Qt::AlignRight);
    }
    themeColumn->addStretch(1);
    trailing->addLayout(themeColumn);
    // A closed row centres its texts against the face.
    if (!open)
        row->setAlignment(trailing, Qt::AlignVCenter);

    // Without a layer the badge goes into the row's parent. It is made only for a host row with a
    // pick.
    if (!badgeLayer)
        badgeLayer = parent;
    if (host && pack && badgeLayer) {
        badge = new HostBadgeView(badgeLayer);
        auto* follower = new RowBadgeFollower(faceView, badge);
        // Any move between the face and the layer moves the badge too.
        for (QWidget* w = faceView; w && w != badgeLayer; w = w->parentWidget())
            w->installEventFilter(follower);
        // The badge isn't the row's child, so it is deleted when the row is destroyed.
        connect(this, &QObject::destroyed, badge, &QObject::deleteLater);
        badge->show();
    }
}

// MARK: FriendsRow

FriendsRow::FriendsRow(const std::vector<Pack>& friends, const std::shared_ptr<ArtStore>& art,
                       QWidget* parent)
    : QWidget(parent) {
    // A decoration that takes no mouse input and keeps the size of its faces.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // One art per friend, null without an art store, kept in friends' order for painting.
    std::vector<std::string> names;
    for (const Pack& p : friends) {
        arts.push_back(art ? art->art(p) : nullptr);
        names.push_back(p.name);
    }
    setAccessibleName(label(names));
    WidgetAccessible::describe(this, WidgetAccessible::Description::withRole(QAccessible::Graphic));
}

// Joins names as "A", "A and B" or "A, B and C" after the prefix. An empty list leaves only the
// prefix.
QString FriendsRow::label(const std::vector<std::string>& names) {
    QString list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        list += QString::fromStdString(names[i]);
    }
    return QStringLiteral("Roru's friends: ") + list;
}

// Each face is shifted by faceSize minus overlap. With faceSize 24 and overlap 6, faces start at
// 0, 18 and 36.
std::vector<QRectF> FriendsRow::faceRects() const {
    std::vector<QRectF> rects;
    for (std::size_t i = 0; i < arts.size(); ++i)
        rects.emplace_back(double(i) * (faceSize - overlap), 0, faceSize, faceSize);
    return rects;
}

// Empty rows take no space; otherwise the width reaches the last face's right edge.
QSize FriendsRow::sizeHint() const {
    if (arts.empty())
        return {0, 0};
    return ceilSize({faceRects().back().right(), faceSize});
}

// Painted left to right, so each face covers the previous one's edge. The white 2-point outline
// keeps them apart.
void FriendsRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    FaceView::Look look;
    look.size = faceSize;
    look.outline = Palette::white;
    look.outlineWidth = 2;
    const auto rects = faceRects();
    for (std::size_t i = 0; i < rects.size(); ++i)
        FaceView::paint(p, rects[i], arts[i].get(), look);
}

} // namespace wrenlings
