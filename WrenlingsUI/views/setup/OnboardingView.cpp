/*
 * Shows the setup flow in the panel: a guide peek at the top, and under it either a card with the
 * guide's line and the step's controls or, on the practice step, a StageView. Every model change
 * sets its property's bit in `changed` and queues one `sync`, which swaps the step's widgets,
 * updates the peek and card, lays the card out, publishes the click regions and puts the keyboard
 * back on a card control. A step change leaves pictures of the old stage or card ("ghosts") fading
 * out, and the new card grows in from a picture of itself. All these animations advance on a 16 ms
 * frame timer through `tick`, which stops the timer once every one has settled. Two child layers
 * sit above the rest: a ring around the control with the keyboard, and a click grace that swallows
 * clicks where the final card was.
 */
#include "OnboardingView.h"

#include "CrewWidgets.h"
#include "OnboardingSections.h"
#include "TimingWidgets.h"
#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/kit/FormControls.h"
#include "WrenlingsUI/views/kit/ReduceMotion.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"
#include "WrenlingsUI/views/stage/GuidePeek.h"
#include "WrenlingsUI/views/stage/StageView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

using Step = OnboardingModel::Step;
using Goodbye = OnboardingModel::Goodbye;

// Room around the card for its shadow and tail in pictures of it.
constexpr double cardMargin = 24;
// The card's padding; its right side holds the body's scroll indicator while the body scrolls.
constexpr QMargins cardPadding(18, 16, 18, 14);
// Width of the card's own scroll indicator, centred in the right padding: with padding 18 it sits
// at card width minus (18 + 5) / 2 = 11, so it spans from width − 11 to width − 6.
constexpr int indicatorWidth = 5;
// Room kept around a control that the keyboard scrolls into view, for its ring.
constexpr int ringRoom = 6;

// The card: a tap anywhere on it cuts a goodbye short while the line is being said.
class CardWidget : public QWidget {
  public:
    // The model is held weakly, so a release that comes after the model is gone does nothing.
    CardWidget(std::weak_ptr<OnboardingModel> model, QWidget* parent)
        : QWidget(parent), model(std::move(model)) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

    // The wheel anywhere on the card (its buttons, its padding) scrolls its body.
    QPointer<QScrollArea> scroll;

  protected:
    // Accepted so the press does not go on to the view behind the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // Only a left-button release still inside the card counts; a press dragged off the card
        // does not skip the goodbye.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        if (auto m = model.lock(); m && m->goodbye() == Goodbye::saying)
            m->skipGoodbye();
    }
    // Forwarded to the body's scroll bar only while the body has something to scroll; otherwise
    // ignored, so the event goes on to the parent.
    void wheelEvent(QWheelEvent* event) override {
        if (scroll && scroll->verticalScrollBar()->maximum() > 0)
            QCoreApplication::sendEvent(scroll->verticalScrollBar(), event);
        else
            event->ignore();
    }

  private:
    std::weak_ptr<OnboardingModel> model;
};

// The card's body: the guide's line and the step's controls. As tall as they are where the panel has the
// room; on a short screen it scrolls, by the wheel, by the keyboard moving between controls, and by the page
// keys, while the step's buttons stay in view under it.
class CardScroll : public QScrollArea {
  public:
    // Takes ownership of `body`; `setWidgetResizable` makes the body follow the viewport's width,
    // so its text wraps to the card.
    CardScroll(QWidget* body, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        // The card draws a thin indicator of its own in its padding, so the body keeps its width.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The vertical bar is still kept and scrolled; the card's indicator mirrors its range and
        // value.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAttribute(Qt::WA_TranslucentBackground);
        viewport()->setAutoFillBackground(false);
        // Height-for-width lets the card's layout ask for the body's height at the card's inner
        // width, which is where the wrapped text decides it.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setWidgetResizable(true);
        setWidget(body);
        body->setAutoFillBackground(false);
    }

    bool hasHeightForWidth() const override { return true; }
    // The body's full height at `width` from its layout, or 0 when the body has no layout.
    // `layoutCard` takes this as the most height the body can give up before its content would be
    // hidden.
    int heightForWidth(int width) const override {
        const QLayout* layout = widget() ? widget()->layout() : nullptr;
        if (!layout)
            return 0;
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                           : layout->totalSizeHint().height();
    }
    // Width from the body's own hint; height from its layout at that width.
    QSize sizeHint() const override {
        const int w = widget() ? widget()->sizeHint().width() : 0;
        return {w, heightForWidth(w)};
    }
    // Any height: the card gives the body what its buttons leave.
    QSize minimumSizeHint() const override { return {0, 0}; }

  protected:
    // The scroll area takes no focus, so these keys arrive here only when a control inside the
    // body leaves them unhandled and they propagate up.
    void keyPressEvent(QKeyEvent* event) override {
        QScrollBar* bar = verticalScrollBar();
        switch (event->key()) {
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            break;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            break;
        default:
            // Arrows and the rest go on to the view, which moves the keyboard between the controls.
            event->ignore();
            return;
        }
        event->accept();
    }
};

// For a moment after a final button, the area the card covered before keeps every click and does nothing.
class ClickGraceWidget : public QWidget {
  public:
    // Hidden from assistive technology, since it is only a barrier for the pointer and carries
    // nothing to read.
    explicit ClickGraceWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        WidgetAccessible::Description d;
        d.hidden = true;
        WidgetAccessible::describe(this, d);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

// Above everything in the view, the ring around the card's control that has the keyboard: drawn outside
// the control, where neither the control nor the boxes around it clip or cover it.
class FocusRingLayer : public QWidget {
  public:
    // Covers the whole view (the view resizes it), lets every click through, and repaints on any
    // focus change in the application, so the ring follows the keyboard.
    explicit FocusRingLayer(OnboardingView* view) : QWidget(view), view(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        WidgetAccessible::Description d;
        d.hidden = true;
        WidgetAccessible::describe(this, d);
        connect(qApp, &QApplication::focusChanged, this, [this] { update(); });
    }

  protected:
    // Draws nothing unless the view reports a ring; while the body scrolls, the view also gives a
    // clip so the ring stops at the body's edge.
    void paintEvent(QPaintEvent*) override {
        if (const auto ring = view->focusRing()) {
            QPainter p(this);
            if (const auto clip = view->focusRingClip())
                p.setClipRect(*clip);
            FocusRing::paint(p, ring->rect, ring->radius);
        }
    }

  private:
    OnboardingView* view;
};

// The name under which a control is found again after its card is rebuilt: the accessible name,
// else a button's text, else empty. `keepFocus` matches controls by it.
QString nameOf(const QWidget* w) {
    if (!w)
        return {};
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    return {};
}

// Whether Tab can land on `w`: its policy has the Tab bit, it is enabled, and it would be visible
// were `root` shown.
bool takesTab(const QWidget* w, const QWidget* root) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root);
}

Rect toRect(const QRectF& r) {
    return Rect{r.x(), r.y(), r.width(), r.height()};
}

// Every full stop or exclamation mark followed by a space ends a line of the goodbye.
QString breakSentences(const std::string& line) {
    // Only ". " and "! " with one space break: "Bye. See you! Soon" becomes three lines, while
    // "Ready?" and "Bye.Soon" stay as they are.
    QString text = QString::fromStdString(line);
    text.replace(QStringLiteral(". "), QStringLiteral(".\n"));
    text.replace(QStringLiteral("! "), QStringLiteral("!\n"));
    return text;
}

} // namespace

// Builds the announcer and ring layer, subscribes to the model and runs a first `sync` right away,
// so the first step is in place without a queued round and without animation.
OnboardingView::OnboardingView(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> artStore,
                               QSizeF notchSize, QWidget* parent)
    : QWidget(parent), setup(std::move(model)), art(std::move(artStore)), notch(notchSize) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    // The panel's size, or less where the work area is shorter: the card fits what it is given.
    resize(panelSize);
    WidgetAccessible::install();
    // Starts from the system's setting; `setReduceMotion` can override it later.
    reduceMotion = ReduceMotion::system();
    elapsed.start();
    // About sixty frames a second; the timer only runs while `ensureTicking` has started it.
    frameTimer.setInterval(16);
    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, &OnboardingView::tick);

    // A one-pixel widget with the alert role whose accessible name carries each announced line;
    // see `speak`.
    announcer = new QWidget(this);
    announcer->setGeometry(0, 0, 1, 1);
    announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
    WidgetAccessible::describe(announcer, WidgetAccessible::Description::withRole(QAccessible::AlertMessage));
    ringLayer = new FocusRingLayer(this);
    ringLayer->setGeometry(rect());
    // Records the name of whichever card control takes the keyboard, so `keepFocus` can find its
    // replacement after the card or section is rebuilt.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && cardWidget && cardWidget->isAncestorOf(now))
            focusName = nameOf(now);
        // The keyboard moving to a control scrolls it into view.
        if (now && bodyScroll && bodyScroll->widget() && bodyScroll->widget()->isAncestorOf(now))
            bodyScroll->ensureWidgetVisible(now, ringRoom, ringRoom);
    });

    // Each notification only marks its property in `changed` and queues a sync; several changes
    // before the event loop runs end in one sync. `syncPeek` reads the bits, and `sync` clears
    // them at its end.
    subscription = setup->subscribe([this](OnboardingProperty p) {
        changed.set(static_cast<std::size_t>(p));
        scheduleSync();
    });
    // Lines the model announces go straight to assistive technology through `speak`.
    announcements = setup->subscribeAnnouncements([this](const std::string& line) { speak(line); });
    sync();
}

// Cancelled first, so no model callback reaches a view that is being destroyed.
OnboardingView::~OnboardingView() {
    subscription.cancel();
    announcements.cancel();
}

// Seconds, from the injected time source when there is one, else from the view's own timer started
// at construction (nanoseconds / 1e9).
double OnboardingView::now() const {
    return timeSource ? timeSource() : elapsed.nsecsElapsed() / 1e9;
}

// Under reduced motion every animation becomes a default-constructed Animation; callers compare
// the result's curve with `Curve::none` to skip ghosts and fades.
Animation OnboardingView::curve(const Animation& animation) const {
    return reduceMotion ? Animation{} : animation;
}

// Forgets what was last published and empties the new object. The following refresh then publishes
// the current rects unless they are empty with no controls, which the empty set already says.
void OnboardingView::setClickRegions(std::shared_ptr<ClickRegions> shared) {
    regions = std::move(shared);
    lastRegions.clear();
    lastControls = false;
    if (regions)
        regions->set({});
    refreshRegions();
}

// Nothing happens for the same size. The stage is re-centred, since its width follows the notch,
// and the peek, card and regions are redone.
void OnboardingView::setNotch(QSizeF size) {
    if (size == notch)
        return;
    notch = size;
    if (stageView) {
        stageView->setNotch(notch);
        stageView->move((width() - stageView->width()) / 2, 0);
    }
    syncPeek();
    layoutCard();
    refreshRegions();
    update();
}

// Reaches the peek, the stage and every BlueSwitch among the view's children; sections built later
// take the setting in `buildSection`.
void OnboardingView::setReduceMotion(bool reduce) {
    reduceMotion = reduce;
    if (peek)
        peek->setReduceMotion(reduce);
    if (stageView)
        stageView->setReduceMotion(reduce);
    for (auto* s : findChildren<BlueSwitch*>())
        s->setReduceMotion(reduce);
}

// Also reaches peeks that are still fading out; the closing `tick` redraws at the new source's
// time.
void OnboardingView::setTimeSource(TimeSource source) {
    timeSource = std::move(source);
    if (peek)
        peek->setTimeSource(timeSource);
    for (const auto& old : leavingPeeks) {
        if (old)
            old->setTimeSource(timeSource);
    }
    if (stageView)
        stageView->setTimeSource(timeSource);
    for (auto* s : findChildren<BlueSwitch*>())
        s->setTimeSource(timeSource);
    tick();
}

// The flag makes many calls before the event loop runs queue just one `flush`.
void OnboardingView::scheduleSync() {
    if (syncPending)
        return;
    syncPending = true;
    // Never inside the model's call: the control that caused it may be replaced by the redraw.
    QMetaObject::invokeMethod(this, &OnboardingView::flush, Qt::QueuedConnection);
}

// Does nothing when a direct `sync` has already cleared the flag since the call was queued.
void OnboardingView::flush() {
    if (syncPending)
        sync();
}

// The step change is noted before `syncStep` updates `shownStep`. Order matters: the step's
// widgets first, then the peek and the card's content, then layout (which measures that content),
// then the picture of the laid-out card, then regions and focus.
void OnboardingView::sync() {
    syncPending = false;
    const bool stepChanged = !shownStep || *shownStep != setup->step();
    syncStep();
    syncPeek();
    syncCard();
    layoutCard();
    // Only when the step changed to one with a card, motion is allowed and the old step left a
    // ghost (so never on the first step). The real card stays hidden and `paintEvent` draws the
    // picture until `tick` sees `cardAppear` settle and shows the card again.
    if (stepChanged && shownStep && cardWidget && !reduceMotion && !ghosts.empty()) {
        // The new card grows in from a picture of itself while the old one fades.
        appearingCard = renderCard();
        cardWidget->hide();
        cardAppear = AnimatedValue::at(0);
        cardAppear.retarget(1, Curves::step, now());
        ensureTicking();
    }
    refreshRegions();
    changed.reset();
    keepFocus();
    ringLayer->raise();
    update();
}

// Rebuilds only when the model's step differs from the one shown.
void OnboardingView::syncStep() {
    const Step step = setup->step();
    if (shownStep == step)
        return;
    const bool first = !shownStep;
    // The first step appears at once; later changes use the step curve, or none under reduced
    // motion.
    const Animation animation = first ? Animation{} : curve(Curves::step);
    if (stageView) {
        // The old stage leaves a full-size ghost at its place; it fades without shrinking.
        if (animation.curve != Animation::Curve::none)
            addGhost(stageView->grab().toImage(), QRectF(stageView->geometry()), false, animation);
        stageView->hide();
        stageView->deleteLater();
        stageView = nullptr;
    }
    // The card's picture includes `cardMargin` on each side for its shadow and tail, so the
    // ghost's rect is grown by the same margin.
    if (cardWidget) {
        if (animation.curve != Animation::Curve::none)
            addGhost(renderCard(), cardRect().adjusted(-cardMargin, -cardMargin, cardMargin, cardMargin),
                     true, animation);
        cardWidget->hide();
        cardWidget->deleteLater();
        cardWidget = nullptr;
        // These widgets are children of the card and go with it; the pointers are cleared so
        // nothing reaches them before deletion.
        says = nullptr;
        stepSection = nullptr;
        bodyScroll = nullptr;
        pinned = nullptr;
        scrollIndicator = nullptr;
    }
    // No grow-in is pending for the new step unless `sync` starts one after layout.
    appearingCard = QImage();
    cardAppear = AnimatedValue::at(1);
    // The practice step's keyboard starts on the bubble's prominent pill; see `focusedPill`.
    pillFocus.clear();
    // The practice step replaces peek and card with a stage; every other step builds a card under
    // the peek.
    if (step == Step::sample) {
        if (peek)
            retirePeek(animation);
        stageView = new StageView(setup->practiceStage(), art, notch, false, this);
        stageView->setReduceMotion(reduceMotion);
        if (timeSource)
            stageView->setTimeSource(timeSource);
        stageView->move((width() - stageView->width()) / 2, 0);
        connect(stageView, &StageView::clickRegionsChanged, this, &OnboardingView::refreshRegions);
        connect(stageView, &StageView::pointerMoved, this, &OnboardingView::pointerMoved);
        stageView->show();
    } else {
        buildCard();
    }
    shownStep = step;
}

// The card's column holds the scrolling body (the guide's line, then the step's section) and,
// after it, the step's pinned buttons.
void OnboardingView::buildCard() {
    auto* card = new CardWidget(setup, this);
    cardWidget = card;
    auto* column = new QVBoxLayout(cardWidget);
    column->setContentsMargins(cardPadding);
    column->setSpacing(12);
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(12);
    says = new RoruSays(body);
    bodyColumn->addWidget(says);
    bodyScroll = new CardScroll(body, cardWidget);
    // Lets the wheel anywhere on the card scroll the body.
    card->scroll = bodyScroll;
    column->addWidget(bodyScroll);
    // A thin indicator in the card's colours in its right padding, as the lists of characters have.
    scrollIndicator = new QScrollBar(Qt::Vertical, cardWidget);
    scrollIndicator->setFocusPolicy(Qt::NoFocus);
    scrollIndicator->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 5px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(122, 130, 150, 140); border-radius: 2px; min-height: "
        "14px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    scrollIndicator->hide();
    QScrollBar* bar = bodyScroll->verticalScrollBar();
    // The indicator mirrors the bar's range and page step, and each bar follows the other's value.
    // Setting an unchanged value emits nothing, so the two connections do not loop.
    connect(bar, &QScrollBar::rangeChanged, scrollIndicator, [this, bar](int min, int max) {
        scrollIndicator->setRange(min, max);
        scrollIndicator->setPageStep(bar->pageStep());
        placeIndicator();
    });
    connect(bar, &QScrollBar::valueChanged, scrollIndicator, &QScrollBar::setValue);
    connect(scrollIndicator, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    // The ring follows its control as the body scrolls.
    connect(bar, &QScrollBar::valueChanged, ringLayer, [this] { ringLayer->update(); });
    // A card built while the guide is already leaving starts invisible.
    cardPresence = AnimatedValue::at(setup->goodbye() == Goodbye::leaving ? 0 : 1);
    // During a goodbye the card holds only the line, with no controls.
    if (!setup->goodbye())
        buildSection();
    cardWidget->show();
    // The grace must stay above the new card to keep catching clicks.
    if (grace)
        grace->raise();
}

// Placed in the right padding at the body's height, and shown only while the body has somewhere to
// scroll.
void OnboardingView::placeIndicator() {
    if (!scrollIndicator || !bodyScroll)
        return;
    const QRect body = bodyScroll->geometry();
    scrollIndicator->setGeometry(cardWidget->width() - (cardPadding.right() + indicatorWidth) / 2, body.y(),
                                 indicatorWidth, body.height());
    scrollIndicator->setVisible(scrollIndicator->maximum() > 0);
}

// The practice and done steps have no section; the function returns before touching `stepSection`.
void OnboardingView::buildSection() {
    switch (setup->step()) {
    case Step::hello:
        stepSection = new HelloSection(setup, art, cardWidget);
        break;
    case Step::crew:
        stepSection = new CrewSection(setup, art, cardWidget);
        break;
    case Step::timing:
        stepSection = new TimingSection(setup, cardWidget);
        break;
    case Step::set:
        stepSection = new YoureSetSection(setup, cardWidget);
        break;
    default:
        return;
    }
    // Switches inside the new section take the view's motion setting and clock, as
    // `setReduceMotion` and `setTimeSource` give to switches already built.
    for (auto* s : stepSection->findChildren<BlueSwitch*>()) {
        s->setReduceMotion(reduceMotion);
        if (timeSource)
            s->setTimeSource(timeSource);
    }
    // Goes under the guide's line in the scrolling body.
    bodyScroll->widget()->layout()->addWidget(stepSection);
    // The step's buttons stay in view under the body, as far below it as the section had them.
    pinned = stepSection->pinned();
    if (pinned) {
        // The section's spacing is read before its buttons are moved out; it becomes the gap
        // between the body and the buttons.
        const int gap = stepSection->layout() ? stepSection->layout()->spacing() : 12;
        stepSection->layout()->removeWidget(pinned);
        cardWidget->layout()->addWidget(pinned);
        // A section that held nothing but its buttons takes no room in the body.
        const bool holdsMore = !stepSection->layout()->isEmpty();
        stepSection->setVisible(holdsMore);
        static_cast<QBoxLayout*>(cardWidget->layout())->setSpacing(holdsMore ? gap : 12);
    }
    // A grid opening inside the card makes it taller.
    stepSection->onLayoutChange = [this] {
        layoutCard();
        refreshRegions();
        update();
    };
}

// The crew step's island preview comes first, then the guide, then the host's pack; with none of
// them there is no pack.
std::optional<Pack> OnboardingView::peekPack() const {
    if (setup->step() == Step::crew) {
        if (auto preview = setup->islandPreview())
            return preview;
    }
    if (auto guide = setup->guide())
        return guide;
    if (const auto host = setup->hostID())
        return setup->pack(*host);
    return std::nullopt;
}

// The crew step's preview and a goodbye being said are happy. After the line, the guide is happy
// when the flow ends in browsing and loving otherwise. Without either, each step has its own face.
Expression OnboardingView::face() const {
    const Step step = setup->step();
    if (step == Step::crew && setup->islandPreview())
        return Expression::happy;
    if (const auto goodbye = setup->goodbye()) {
        if (*goodbye == Goodbye::saying)
            return Expression::happy;
        return setup->endsInBrowse() ? Expression::happy : Expression::love;
    }
    switch (step) {
    case Step::hello:
        return Expression::happy;
    case Step::crew:
        return Expression::curious;
    case Step::timing:
        return Expression::caring;
    default:
        return Expression::love;
    }
}

// The practice step shows no line. On the final steps a goodbye line, one sentence per line,
// replaces the usual set speech.
QString OnboardingView::speech() const {
    switch (setup->step()) {
    case Step::hello:
        return qstr(OnboardingModel::helloSpeech);
    case Step::crew:
        return QString::fromStdString(setup->crewLine());
    case Step::timing:
        return QString::fromStdString(setup->timingSpeech());
    case Step::sample:
        return {};
    case Step::set:
    case Step::done:
        if (const auto& line = setup->goodbyeLine())
            return breakSentences(*line);
        return QString::fromStdString(setup->setSpeech());
    }
    return {};
}

// The guide drops in only until one drop has finished (`onDropped` sets `wasIntroduced`) and only
// while the card is shown. It waves unless the flow ends in browsing.
GuidePeek* OnboardingView::makePeek(const std::optional<Pack>& pack) {
    GuidePeek::Inputs in;
    in.pack = pack;
    in.face = face();
    in.notch = notch;
    in.cell = peekCell;
    in.dropsIn = !wasIntroduced && !setup->cardHidden();
    in.bounce = setup->guideBounce();
    in.leaving = setup->goodbye() == Goodbye::leaving;
    in.waves = !setup->endsInBrowse();
    auto* made = new GuidePeek(art, setup->clock(), in, this);
    made->setReduceMotion(reduceMotion);
    if (timeSource)
        made->setTimeSource(timeSource);
    // Centred on the view's width, rounded: a view 400 wide and a peek 125 wide put it at
    // lround(137.5) = 138.
    made->move(static_cast<int>(std::lround((width() - made->width()) / 2.0)), 0);
    made->onDropped = [this] { wasIntroduced = true; };
    std::weak_ptr<OnboardingModel> weak = setup;
    // A tap on the guide skips the goodbye; the model is held weakly, as the card does.
    made->onTap = [weak] {
        if (auto m = weak.lock())
            m->skipGoodbye();
    };
    made->show();
    made->appear();
    return made;
}

// Without a curve the peek goes at once. Otherwise it stops taking clicks, fades to 0 and is kept
// in `leavingPeeks` until `tick` finds it has stopped animating.
void OnboardingView::retirePeek(const Animation& animation) {
    if (!peek)
        return;
    if (animation.curve == Animation::Curve::none) {
        peek->hide();
        peek->deleteLater();
    } else {
        peek->setAttribute(Qt::WA_TransparentForMouseEvents);
        peek->fade(0, animation);
        leavingPeeks.emplace_back(peek);
        ensureTicking();
    }
    peek = nullptr;
}

// The practice step's stage has no peek to update.
void OnboardingView::syncPeek() {
    if (setup->step() == Step::sample)
        return;
    const auto pack = peekPack();
    const std::string identity = pack ? pack->id : std::string("none");
    // A different pack replaces the peek with a cross-fade: the old one fades out and the new one
    // starts at 0 and fades in. A change caused by hovering a pack uses the quicker hover curve.
    if (peek && peek->identity() != identity) {
        const Animation animation =
            curve(changed.test(static_cast<std::size_t>(OnboardingProperty::hoveredPack)) ? Curves::hover
                                                                                          : Curves::step);
        retirePeek(animation);
        peek = makePeek(pack);
        if (animation.curve != Animation::Curve::none) {
            peek->fade(0, Animation{});
            peek->fade(1, animation);
            ensureTicking();
        }
        return;
    }
    if (!peek) {
        peek = makePeek(pack);
        return;
    }
    // For the same pack the peek keeps its cell and drop-in state; only what can change mid-step
    // is updated, and it is re-centred.
    GuidePeek::Inputs in = peek->inputs();
    in.pack = pack;
    in.face = face();
    in.notch = notch;
    in.bounce = setup->guideBounce();
    in.leaving = setup->goodbye() == Goodbye::leaving;
    in.waves = !setup->endsInBrowse();
    peek->setInputs(in);
    peek->move(static_cast<int>(std::lround((width() - peek->width()) / 2.0)), 0);
}

// Updates the existing card; card and section themselves are built only in `syncStep`.
void OnboardingView::syncCard() {
    if (!cardWidget)
        return;
    const Step step = setup->step();
    std::optional<QString> note;
    if (step == Step::hello)
        note = qstr(OnboardingModel::helloLine);
    // The crew step passes every crew line as the third argument as well.
    QStringList reserving;
    if (step == Step::crew) {
        for (const auto& line : setup->crewLines())
            reserving << QString::fromStdString(line);
    }
    says->setContent(speech(), note, reserving);
    // The guide's line can be skipped only while it is being said.
    if (setup->goodbye() == Goodbye::saying) {
        std::weak_ptr<OnboardingModel> weak = setup;
        says->setSkip([weak] {
            if (auto m = weak.lock())
                m->skipGoodbye();
        });
    } else {
        says->setSkip(nullptr);
    }
    // A goodbye removes the step's controls, along with the buttons pinned outside the section.
    if (setup->goodbye() && stepSection) {
        stepSection->hide();
        stepSection->deleteLater();
        stepSection = nullptr;
        if (pinned) {
            pinned->hide();
            pinned->deleteLater();
            pinned = nullptr;
        }
    }
    if (stepSection) {
        stepSection->refresh();
        // A crew list that this refresh opened fades in from 0 on the changing curve; under
        // reduced motion it just shows.
        if (auto* crew = qobject_cast<CrewSection*>(stepSection);
            crew && crew->listOpened() && !reduceMotion) {
            listReveal = AnimatedValue::at(0);
            listReveal.retarget(1, curve(Curves::changing), now());
            crew->setListReveal(listReveal.value(now()));
            ensureTicking();
        }
    }
    // The leaving fade starts once: once the target is 0, later syncs leave it running.
    if (setup->goodbye() == Goodbye::leaving && cardPresence.to != 0) {
        cardPresence.retarget(0, curve(Curves::goodbye), now());
        if (!reduceMotion)
            ensureTicking();
    }
    says->setOpacity(cardOpacity());
}

QRectF OnboardingView::peekRect() const {
    if (!peek)
        return {};
    return QRectF(peek->geometry());
}

QRectF OnboardingView::cardRect() const {
    if (!cardWidget)
        return {};
    return QRectF(cardWidget->geometry());
}

// Drops every cached size so wrapped text that changed in this sync is measured anew, before the
// card's natural height at `cardWidth` is taken.
void OnboardingView::layoutCard() {
    if (cardWidget) {
        // Nested layouts learn of a changed text only on their next event; every cached measurement is
        // dropped so that the card is measured as it is now.
        for (auto* child : cardWidget->findChildren<QWidget*>())
            child->updateGeometry();
        cardWidget->layout()->invalidate();
        const int natural = cardWidget->layout()->totalHeightForWidth(static_cast<int>(cardWidth));
        // The card sits below the peek's full height plus a gap.
        const double top = GuidePeek::sizeFor(notch, peekCell).height() + peekSpacing;
        // Where the panel is shorter than the card, the body gives up what is missing and scrolls; the
        // padding and the step's buttons keep their height.
        const int inner = static_cast<int>(cardWidth) - cardPadding.left() - cardPadding.right();
        const int body = bodyScroll ? bodyScroll->heightForWidth(inner) : 0;
        // The height is clamped between what the padding and buttons need and the natural height.
        // With natural 400 and body 300: room 250 gives 250, room 50 gives 100 (the body's floor),
        // room 500 gives 400.
        const int room = static_cast<int>(std::floor(height() - top - cardFoot));
        const int h = std::clamp(room, natural - body, natural);
        cardWidget->setGeometry(static_cast<int>(std::lround((width() - cardWidth) / 2)),
                                static_cast<int>(top), static_cast<int>(cardWidth), h);
        // Activated right away so the body's geometry is current when the indicator is placed.
        cardWidget->layout()->activate();
        placeIndicator();
        // The final card's height before the goodbye sizes the click grace.
        if (setup->step() == Step::set && !setup->goodbye())
            finalCardHeight = h;
    }
    // While the model's goodbye grace lasts, the grace lies over the card's spot at the card's
    // width and final height.
    const bool graceShows = setup->goodbyeGrace() && finalCardHeight > 0 && cardWidget;
    if (graceShows) {
        if (!grace)
            grace = new ClickGraceWidget(this);
        grace->setGeometry(cardWidget->x(), cardWidget->y(), static_cast<int>(cardWidth),
                           static_cast<int>(finalCardHeight));
        grace->show();
        grace->raise();
    } else if (grace) {
        grace->hide();
    }
}

// Rects in the view's coordinates: the stage's own rects shifted by its position, or else the peek
// and the card unless the guide is leaving. The grace is added whenever it shows.
std::vector<Rect> OnboardingView::clickRects() const {
    std::vector<Rect> rects;
    if (stageView) {
        for (Rect r : stageView->clickRects()) {
            r.x += stageView->x();
            r.y += stageView->y();
            rects.push_back(r);
        }
    } else {
        const bool leaving = setup->goodbye() == Goodbye::leaving;
        if (peek && !leaving)
            rects.push_back(toRect(peekRect()));
        if (cardWidget && !leaving)
            rects.push_back(toRect(cardRect()));
    }
    if (grace && grace->isVisibleTo(this))
        rects.push_back(toRect(QRectF(grace->geometry())));
    return rects;
}

// The stage decides on the practice step; otherwise a shown grace, or a card that is not leaving,
// counts as controls.
bool OnboardingView::holdsControls() const {
    if (stageView)
        return stageView->holdsControls();
    if (grace && grace->isVisibleTo(this))
        return true;
    return cardWidget && setup->goodbye() != Goodbye::leaving;
}

// Publishes and signals only when the rects or the controls flag differ from what was last
// published.
void OnboardingView::refreshRegions() {
    auto rects = clickRects();
    const bool controls = holdsControls();
    if (rects == lastRegions && controls == lastControls)
        return;
    lastRegions = rects;
    lastControls = controls;
    if (regions)
        regions->set(std::move(rects), controls);
    emit clickRegionsChanged();
}

// Presence of the card, clamped to 0…1.
double OnboardingView::cardOpacity() const {
    return std::clamp(cardPresence.value(now()), 0.0, 1.0);
}

// A picture at the screen's pixel ratio with `cardMargin` all round: a 320 × 200 card at ratio 2
// gives 368 × 248 points, 736 × 496 pixels. The bubble is drawn at the card's opacity and the
// child widgets over it at full opacity.
QImage OnboardingView::renderCard() const {
    if (!cardWidget)
        return {};
    const double dpr = devicePixelRatioF();
    const QSizeF size(cardWidget->width() + 2 * cardMargin, cardWidget->height() + 2 * cardMargin);
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setOpacity(cardOpacity());
    bubble.paint(p, QRectF(QPointF(cardMargin, cardMargin), cardWidget->size()), dpr);
    p.setOpacity(1);
    cardWidget->render(&p, QPoint(static_cast<int>(cardMargin), static_cast<int>(cardMargin)), QRegion(),
                       QWidget::DrawChildren);
    return image;
}

// A null picture leaves no ghost. Each ghost fades from 1 to 0 and is dropped by `tick` once
// settled.
void OnboardingView::addGhost(QImage image, QRectF rect, bool shrinks, const Animation& animation) {
    if (image.isNull())
        return;
    Ghost ghost{std::move(image), rect, AnimatedValue::at(1), shrinks};
    ghost.presence.retarget(0, animation, now());
    ghosts.push_back(std::move(ghost));
    ensureTicking();
}

// The line is always stored as the announcer's name; the alert is sent only while assistive
// technology is active.
void OnboardingView::speak(const std::string& line) {
    announcement = QString::fromStdString(line);
    announcer->setAccessibleName(announcement);
    if (QAccessible::isActive()) {
        QAccessibleEvent alert(announcer, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void OnboardingView::ensureTicking() {
    if (!frameTimer.isActive())
        frameTimer.start();
}

// True while the frame timer runs or the peek, the stage or any still-live leaving peek is
// animating.
bool OnboardingView::isAnimating() const {
    if (frameTimer.isActive() || (peek && peek->isAnimating()) || (stageView && stageView->isAnimating()))
        return true;
    return std::ranges::any_of(leavingPeeks,
                               [](const QPointer<GuidePeek>& p) { return p && p->isAnimating(); });
}

// Each frame drops settled ghosts, advances leaving peeks and deletes the ones that finished. When
// the grow-in settles, the real card returns above its picture; focus is put back, since a hidden
// card could not hold it. The timer stops once no ghost, leaving peek, grow-in, card fade or list
// fade remains.
void OnboardingView::tick() {
    const double t = now();
    std::erase_if(ghosts, [t](const Ghost& g) { return g.presence.settled(t); });
    std::erase_if(leavingPeeks, [t](const QPointer<GuidePeek>& p) {
        if (!p)
            return true;
        p->advanceAnimations();
        if (p->isAnimating())
            return false;
        p->hide();
        p->deleteLater();
        return true;
    });
    if (!appearingCard.isNull() && cardAppear.settled(t)) {
        appearingCard = QImage();
        if (cardWidget)
            cardWidget->show();
        if (grace && grace->isVisibleTo(this))
            grace->raise();
        keepFocus();
        ringLayer->raise();
    }
    if (says)
        says->setOpacity(cardOpacity());
    if (auto* crew = qobject_cast<CrewSection*>(stepSection))
        crew->setListReveal(std::clamp(listReveal.value(t), 0.0, 1.0));
    const bool settled = ghosts.empty() && leavingPeeks.empty() && appearingCard.isNull() &&
                         cardPresence.settled(t) && listReveal.settled(t);
    if (settled)
        frameTimer.stop();
    update();
}

// Moves every animation one step at once, including those the peek, the stage and the switches run
// themselves.
void OnboardingView::advanceAnimations() {
    tick();
    if (peek)
        peek->advanceAnimations();
    if (stageView)
        stageView->advanceAnimations();
    for (auto* s : findChildren<BlueSwitch*>())
        s->advanceAnimations();
}

// The view is cleared to transparent with Source composition, then drawn over normally.
void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const double t = now();
    // Scales about the top centre of the card inside the picture's margin, so a shrinking card
    // stays hung from its top.
    const auto drawScaled = [&p](const QImage& image, const QRectF& rect, double opacity, double scale) {
        if (opacity <= 0)
            return;
        p.save();
        p.setOpacity(opacity);
        // Scaled about the card's top centre.
        const QPointF anchor(rect.center().x(), rect.top() + cardMargin);
        p.translate(anchor);
        p.scale(scale, scale);
        p.translate(-anchor);
        p.drawImage(rect, image);
        p.restore();
    };
    // Ghosts are drawn first, under the new card; card ghosts also shrink with their presence,
    // toward 0.97.
    for (const Ghost& g : ghosts) {
        const double v = std::clamp(g.presence.value(t), 0.0, 1.0);
        if (g.shrinks)
            drawScaled(g.image, g.rect, v, Motion::mix(0.97, 1, v));
        else
            drawScaled(g.image, g.rect, v, 1);
    }
    if (!cardWidget)
        return;
    // During the grow-in the picture stands in for the hidden card and its bubble.
    if (!appearingCard.isNull()) {
        const double v = cardAppear.value(t);
        drawScaled(appearingCard, cardRect().adjusted(-cardMargin, -cardMargin, cardMargin, cardMargin),
                   std::clamp(v, 0.0, 1.0), Motion::mix(0.97, 1, v));
        return;
    }
    // Only the bubble is painted here; the card's widgets draw over it themselves.
    const double opacity = cardOpacity();
    if (opacity > 0) {
        p.setOpacity(opacity);
        bubble.paint(p, cardRect(), devicePixelRatioF());
    }
}

// The stage and peek are re-centred, and the card is fitted to the new height.
void OnboardingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ringLayer->setGeometry(rect());
    if (stageView)
        stageView->move((width() - stageView->width()) / 2, 0);
    if (peek)
        peek->move(static_cast<int>(std::lround((width() - peek->width()) / 2.0)), 0);
    layoutCard();
    refreshRegions();
    update();
}

// Every pointer movement, entry and exit is passed on as a signal.
void OnboardingView::mouseMoveEvent(QMouseEvent* event) {
    emit pointerMoved();
    event->accept();
}

void OnboardingView::enterEvent(QEnterEvent*) {
    emit pointerMoved();
}

void OnboardingView::leaveEvent(QEvent*) {
    emit pointerMoved();
}

// The application's focus widget, but only a button inside the card that holds the keyboard.
QAbstractButton* OnboardingView::focusedButton() const {
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    return button && cardWidget && cardWidget->isAncestorOf(button) && button->hasFocus() ? button : nullptr;
}

// Pills exist only on the practice stage, with no card shown, and while its bubble is up.
std::vector<StageView::Pill> OnboardingView::practicePills() const {
    if (!stageView || cardWidget || !stageView->stage().bubble())
        return {};
    return stageView->bubbleLayout().pills;
}

// The pill last moved to, if it is still there, else the prominent pill, else the first.
std::optional<StageView::Pill> OnboardingView::focusedPill() const {
    const auto pills = practicePills();
    if (pills.empty())
        return std::nullopt;
    if (const auto it = std::ranges::find(pills, pillFocus, &StageView::Pill::action); it != pills.end())
        return *it;
    // Until a key moves it, the keyboard is on the pill the bubble asks for.
    if (const auto it = std::ranges::find(pills, true, &StageView::Pill::prominent); it != pills.end())
        return *it;
    return pills.front();
}

std::optional<QRectF> OnboardingView::pillRect(const StageView::Pill& pill) const {
    // No ring on a bubble that is still growing or fading. A spring comes to rest long after the eye sees it
    // in place, and its last frame may be a hair off its end: the ring shows once the bubble is within a
    // fraction of a pixel of its settled frame, and goes where that frame puts the pill.
    const StageView::Frame f = stageView->frame();
    // For example, scale 1.001 with opacity 1 shows the ring, while scale 0.99 or opacity 0.98
    // hides it.
    if (f.bubbleOpacity < 0.99 || std::abs(f.bubbleScale - 1) > 0.002)
        return std::nullopt;
    return pill.rect.translated(f.bubble.topLeft() + QPointF(stageView->pos()));
}

std::optional<QRectF> OnboardingView::focusRingRect() const {
    if (const auto ring = focusRing())
        return ring->rect;
    return std::nullopt;
}

// On the practice stage the ring goes round the chosen pill while the view holds the keyboard; on
// a card, round the focused button, using the button's own outline when it has a shape.
std::optional<FocusRing::Outline> OnboardingView::focusRing() const {
    // Capsules, as the card's controls and the bubble's pills are, unless a control has a shape of its own.
    const auto capsule = [](const QRectF& r) {
        return FocusRing::Outline{r, std::min(r.width(), r.height()) / 2};
    };
    if (stageView && !cardWidget) {
        const auto pill = focusedPill();
        if (!pill || !hasFocus() || !stageView->isVisible())
            return std::nullopt;
        if (const auto rect = pillRect(*pill))
            return capsule(*rect);
        return std::nullopt;
    }
    QAbstractButton* button = focusedButton();
    // No ring while the grow-in picture stands in for the card or while the card is fading.
    if (!button || !button->isVisible() || !appearingCard.isNull() || cardOpacity() < 1)
        return std::nullopt;
    const QPointF origin(button->mapTo(this, QPoint(0, 0)));
    if (const auto* shaped = dynamic_cast<const FocusRing::Shaped*>(button)) {
        FocusRing::Outline outline = shaped->ringOutline();
        outline.rect.translate(origin);
        return outline;
    }
    return capsule(QRectF(origin, QSizeF(button->size())));
}

// Only while the body scrolls and the focused button is inside it. The clip is the body's viewport
// widened by `ringRoom` on each side, so the ring's sides are not cut.
std::optional<QRectF> OnboardingView::focusRingClip() const {
    QAbstractButton* button = focusedButton();
    if (!button || !bodyScroll || bodyScroll->verticalScrollBar()->maximum() <= 0 ||
        !bodyScroll->isAncestorOf(button))
        return std::nullopt;
    // The ring of a control scrolled partly out of the body is cut where the body ends, not drawn over the
    // buttons or past the card.
    const QRect viewport(bodyScroll->viewport()->mapTo(this, QPoint(0, 0)), bodyScroll->viewport()->size());
    return QRectF(viewport.adjusted(-ringRoom, 0, ringRoom, 0));
}

// On the practice stage the view itself takes the keys. On a card nothing changes while focus is
// already on a visible control in the visible card. Otherwise the control is chosen in order: the
// one with the remembered name, then the section's default button, then the first button in Tab
// order.
void OnboardingView::keepFocus() {
    // The window's focus child is kept also while the panel does not have the keyboard: Qt hands it the
    // keyboard when the panel takes it, instead of the first control in Tab order.
    QWidget* current = window()->focusWidget();
    // The practice stage has no controls of its own: the view takes the keys for its bubble.
    if (stageView && !cardWidget) {
        if (current != this)
            setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!cardWidget || !cardWidget->isVisible() ||
        (current && cardWidget->isAncestorOf(current) && current->isVisible()))
        return;
    const auto controls = cardWidget->findChildren<QAbstractButton*>();
    QAbstractButton* target = nullptr;
    for (QAbstractButton* control : controls) {
        if (!focusName.isEmpty() && nameOf(control) == focusName && takesTab(control, cardWidget)) {
            target = control;
            break;
        }
    }
    if (!target && stepSection) {
        if (QAbstractButton* preferred = stepSection->defaultButton();
            preferred && takesTab(preferred, cardWidget))
            target = preferred;
    }
    if (!target) {
        // The first control in Tab order.
        for (QWidget* w = cardWidget->nextInFocusChain(); w && w != cardWidget; w = w->nextInFocusChain()) {
            if (cardWidget->isAncestorOf(w) && takesTab(w, cardWidget) && qobject_cast<QAbstractButton*>(w)) {
                target = static_cast<QAbstractButton*>(w);
                break;
            }
        }
    }
    // The chosen control's name is remembered for the next rebuild.
    if (target) {
        focusName = nameOf(target);
        target->setFocus(Qt::TabFocusReason);
    }
}

// Off the practice stage Tab works as usual. On it the keys go round the pills and wrap: with 3
// pills, back from the first gives (0 + 2) % 3 = 2, the last. With no pill, nothing moves but the
// key is still taken.
bool OnboardingView::focusNextPrevChild(bool next) {
    if (!stageView || cardWidget)
        return QWidget::focusNextPrevChild(next);
    // On the practice step the keyboard goes round the bubble's pills and stays in the view.
    const auto pills = practicePills();
    if (const auto current = focusedPill()) {
        const auto n = pills.size();
        const auto at = static_cast<std::size_t>(
            std::ranges::find(pills, current->action, &StageView::Pill::action) - pills.begin());
        pillFocus = pills[(at + (next ? 1 : n - 1)) % n].action;
        ringLayer->update();
    }
    return true;
}

// Runs before the base class handles activation, so the card's control is already chosen.
bool OnboardingView::event(QEvent* event) {
    // The panel took the keyboard: it starts on the card. Sent before Qt would pick the first control.
    if (event->type() == QEvent::WindowActivate)
        keepFocus();
    return QWidget::event(event);
}

// On the practice stage Space, Return and Enter press the chosen pill. On a card Space goes on to
// the base class, while Return and Enter click the focused button or else the section's default
// button, when that is enabled and shown.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The practice bubble's pill with the keyboard answers it.
        if (stageView && !cardWidget) {
            if (const auto pill = focusedPill())
                stageView->pressPill(pill->action);
            ringLayer->update();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Space)
            break;
        // The control with the keyboard, else the card's default button.
        QAbstractButton* target = focusedButton();
        if (!target && stepSection)
            target = stepSection->defaultButton();
        if (target && target->isEnabled() && target->isVisible())
            target->click();
        event->accept();
        return;
    }
    // Arrow keys move the keyboard like Tab and Shift+Tab.
    case Qt::Key_Up:
    case Qt::Key_Left:
        focusNextPrevChild(false);
        event->accept();
        return;
    case Qt::Key_Down:
    case Qt::Key_Right:
        focusNextPrevChild(true);
        event->accept();
        return;
    // Escape closes one thing per press: an open list of characters first, then the first open
    // birthday grid found in the card.
    case Qt::Key_Escape:
        // Closes an open list of characters or birthday grid.
        if (const auto theme = setup->changingTheme()) {
            setup->toggleChange(*theme);
            event->accept();
            return;
        }
        if (cardWidget) {
            for (auto* birthday : cardWidget->findChildren<BirthdayControl*>()) {
                if (birthday->openGrid() != BirthdayControl::Grid::none) {
                    birthday->setOpenGrid(BirthdayControl::Grid::none);
                    event->accept();
                    return;
                }
            }
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

} // namespace wrenlings
