/*
 * Implements the setup's navigation controls: a capsule PillButton, a muted QuietTextButton, a
 * full-width WideButton, the StepDots row and StepNav, which puts one of each in a row. The
 * buttons share padding and opacity constants, and the capsule buttons take a press only inside
 * their capsule. PillButton::paint is static, so other views can draw a pill without a widget.
 * StepNav builds its three children in its constructor and sends their clicks to the
 * OnboardingModel. The caller must call refresh after the model changes to move the dot and update
 * Continue.
 */
#include "StepNav.h"
#include "WrenlingsUI/views/kit/ViewShapes.h"

#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace wrenlings {

namespace {

// A pill is its text's advance plus 12 on each side, and the font height plus 5 above and below.
constexpr double pillHPad = 12;
constexpr double pillVPad = 5;
// The two factors multiply, so a disabled pill that is held down draws at 0.45 × 0.7 = 0.315.
constexpr double disabledOpacity = 0.45;
constexpr double pressedOpacity = 0.7;
// Keeps a long title off the capsule's round ends.
constexpr double wideInset = 6;

} // namespace

// MARK: PillButton

PillButton::PillButton(const QString& title, bool prominent, QWidget* parent)
    : QAbstractButton(parent), prominent(prominent) {
    setText(title);
    setAccessibleName(title);
    // Inside the class, font() finds the static pill font rather than QWidget::font, so the
    // widget's font matches what size() and paint() measure.
    setFont(font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont PillButton::font() {
    return WRType::jakarta(12, QFont::DemiBold);
}

// The width is rounded up so the text is never clipped; for example, an advance of 40.3 gives 41 +
// 24 = 65.
QSizeF PillButton::size(const QString& title) {
    const QFontMetricsF fm(font());
    return {std::ceil(fm.horizontalAdvance(title)) + 2 * pillHPad, fm.height() + 2 * pillVPad};
}

void PillButton::paint(QPainter& p, const QRectF& rect, const QString& title, bool prominent, bool pressed,
                       bool enabled) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Multiplies the painter's current opacity, so a pill drawn inside a fading bubble fades with
    // it.
    p.setOpacity(p.opacity() * (enabled ? 1.0 : disabledOpacity) * (pressed ? pressedOpacity : 1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(prominent ? Palette::blue : Palette::pill);
    p.drawPath(capsulePath(rect));
    p.setFont(font());
    p.setPen(prominent ? Palette::white : Palette::pillInk);
    p.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, title);
    p.restore();
}

QSize PillButton::sizeHint() const {
    return ceilSize(size(text()));
}

// Only points inside the capsule press the button, not the corners outside its round ends.
bool PillButton::hitButton(const QPoint& pos) const {
    return capsulePath(QRectF(rect())).contains(QPointF(pos));
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), text(), prominent, isDown(), isEnabled());
}

// MARK: QuietTextButton

QuietTextButton::QuietTextButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setFont(WRType::jakarta(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuietTextButton::sizeHint() const {
    const QFontMetricsF fm(font());
    // No horizontal padding, so the button is exactly as wide as its label; the 10 adds the same
    // vertical room as a pill's two 5-pixel pads.
    return ceilSize({fm.horizontalAdvance(text()), fm.height() + 10});
}

FocusRing::Outline QuietTextButton::ringOutline() const {
    // The label is drawn centred in the button, which is only as wide as the text.
    const QFontMetricsF fm(font());
    // The label is centred in the button, so the ring matches where paintEvent draws the text.
    QRectF label(0, 0, fm.horizontalAdvance(text()), fm.height());
    label.moveCenter(QRectF(rect()).center());
    return FocusRing::aroundLabel(label, pillVPad);
}

void QuietTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(font());
    p.setPen(isDown() ? Palette::ink : Palette::muted);
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// MARK: WideButton

WideButton::WideButton(const QString& title, bool prominent, std::optional<double> height, QWidget* parent)
    : QAbstractButton(parent), prominent(prominent), fixedHeight(height) {
    setText(title);
    setAccessibleName(title);
    setFont(WRType::jakarta(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double WideButton::buttonHeight() const {
    // A given height wins; otherwise a prominent button is 34 tall and a plain one 32.
    return fixedHeight.value_or(prominent ? 34 : 32);
}

QSize WideButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return ceilSize({fm.horizontalAdvance(text()) + 2 * wideInset, buttonHeight()});
}

QSize WideButton::minimumSizeHint() const {
    // The button can shrink to a square as wide as it is tall, where the capsule becomes a circle.
    return ceilSize({buttonHeight(), buttonHeight()});
}

bool WideButton::hitButton(const QPoint& pos) const {
    return capsulePath(QRectF(rect())).contains(QPointF(pos));
}

void WideButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity((isEnabled() ? 1.0 : disabledOpacity) * (isDown() ? pressedOpacity : 1.0));
    // The capsule spans the full width and is centred vertically when the widget is taller than
    // buttonHeight.
    const QRectF r(QPointF(0, (height() - buttonHeight()) / 2), QSizeF(width(), buttonHeight()));
    p.setPen(Qt::NoPen);
    p.setBrush(prominent ? Palette::blue : Palette::pill);
    p.drawPath(capsulePath(r));
    p.setFont(font());
    p.setPen(prominent ? Palette::white : Palette::pillInk);
    // Text that does not fit within the 6-pixel insets is cut with a trailing ellipsis.
    const QRectF textRect = r.adjusted(wideInset, 0, -wideInset, 0);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
}

// MARK: StepDots

namespace {
constexpr double dotSide = 6;
constexpr double currentWidth = 16;
constexpr double dotSpacing = 5;
} // namespace

StepDots::StepDots(int current, QWidget* parent) : QWidget(parent), currentDot(current) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The dots take no clicks; presses go through to whatever is beneath them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(label(current));
    WidgetAccessible::describe(this, {});
}

QString StepDots::label(int current) {
    // current is 1-based, matching dotRects, which counts i from 1 to stepCount.
    return QStringLiteral("Step %1 of %2").arg(current).arg(OnboardingModel::stepCount);
}

void StepDots::setCurrent(int current) {
    // Skips the repaint and the accessible-name update when the step has not changed.
    if (current == currentDot)
        return;
    currentDot = current;
    setAccessibleName(label(current));
    update();
}

std::vector<QRectF> StepDots::dotRects() const {
    std::vector<QRectF> rects;
    double x = 0;
    for (int i = 1; i <= OnboardingModel::stepCount; ++i) {
        // With 4 steps and current 2, the dots start at x = 0, 11, 32 and 43, and the row ends at
        // 49.
        const double w = i == currentDot ? currentWidth : dotSide;
        rects.emplace_back(x, 0, w, dotSide);
        x += w + dotSpacing;
    }
    return rects;
}

QSize StepDots::sizeHint() const {
    const auto rects = dotRects();
    // The width ends at the last dot's right edge, with no spacing after it.
    return ceilSize({rects.back().right(), dotSide});
}

void StepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    // Centres the dot row vertically when the widget is taller than a dot.
    const double top = (height() - dotSide) / 2;
    int i = 1;
    for (const QRectF& r : dotRects()) {
        p.setBrush(i == currentDot ? Palette::blue : Palette::tileLine);
        p.drawPath(capsulePath(r.translated(0, top)));
        ++i;
    }
}

// MARK: StepNav

StepNav::StepNav(std::shared_ptr<OnboardingModel> m, Leading leading, QWidget* parent)
    : QWidget(parent), model(std::move(m)) {
    const auto title = leading == Leading::skip ? OnboardingModel::skipTitle : OnboardingModel::backTitle;
    // The size is passed explicitly, so the title needs no terminating null.
    leadingBtn = new QuietTextButton(QString::fromUtf8(title.data(), qsizetype(title.size())), this);
    continueBtn = new PillButton(QString::fromUtf8(OnboardingModel::continueTitle.data(),
                                                   qsizetype(OnboardingModel::continueTitle.size())),
                                 true, this);
    stepDots = new StepDots(OnboardingModel::number(model->step()), this);
    // The click handlers hold only weak pointers, so they do not keep the model alive; once the
    // model is gone, a click does nothing.
    std::weak_ptr<OnboardingModel> weak = model;
    connect(leadingBtn, &QAbstractButton::clicked, this, [weak, leading] {
        if (auto m = weak.lock())
            leading == Leading::skip ? m->skipSetup() : m->back();
    });
    connect(continueBtn, &QAbstractButton::clicked, this, [weak] {
        if (auto m = weak.lock())
            m->next();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Sets the first dot and Continue's enabled state from the model before the first paint.
    refresh();
}

void StepNav::refresh() {
    stepDots->setCurrent(OnboardingModel::number(model->step()));
    continueBtn->setEnabled(model->canGoNext());
}

QSize StepNav::sizeHint() const {
    // The 12 leaves a minimum gap between the three parts; the 2 matches the top offset that
    // resizeEvent uses.
    const int rowHeight = std::max(
        {leadingBtn->sizeHint().height(), continueBtn->sizeHint().height(), stepDots->sizeHint().height()});
    return {leadingBtn->sizeHint().width() + continueBtn->sizeHint().width() + stepDots->sizeHint().width() +
                12,
            rowHeight + 2};
}

void StepNav::resizeEvent(QResizeEvent*) {
    const int top = 2;
    const int rowHeight = height() - top;
    const QSize lead = leadingBtn->sizeHint();
    const QSize cont = continueBtn->sizeHint();
    const QSize dots = stepDots->sizeHint();
    // The leading button sits at the left and Continue flush right. The dots are centred on the
    // whole width, not on the space between the buttons, and each child is centred in the row
    // below the 2-pixel top.
    leadingBtn->setGeometry(0, top + (rowHeight - lead.height()) / 2, lead.width(), lead.height());
    continueBtn->setGeometry(width() - cont.width(), top + (rowHeight - cont.height()) / 2, cont.width(),
                             cont.height());
    stepDots->setGeometry((width() - dots.width()) / 2, top + (rowHeight - dots.height()) / 2, dots.width(),
                          dots.height());
}

} // namespace wrenlings
