/*
 * Builds the browse pane's detail view for the selected card: a notch preview, a band of face
 * cells or a downloading note, the name, tagline and facts, and an action block. Model changes and
 * face-subscription changes both go through later to refresh, which reads the selected card,
 * pushes it into the parts and calls relayout. relayout places everything and then reorders Tab
 * stops by position. placeParts picks one of three layouts by height: full scale, the preview at
 * 0.84, or scrolling content above an action block pinned near the bottom under a hairline.
 * DetailActions has heightFor choose the button arrangement that place then uses.
 */
#include "BrowseDetail.h"

#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRLinkStyle.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/browse/BrowseLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace wrenlings {

namespace {

// Both action buttons use this height, whether they sit in one row or are stacked with an 8-point
// gap.
constexpr double buttonHeight = 36;
// Vertical gap between the action block's sections: note, buttons, host link and failure row.
constexpr double blockSpacing = 12;
// Side of the offline and failure symbols; text beside them starts symbolSide + 8 from the left.
constexpr double symbolSide = 13;

QFont noteFont() {
    return WRType::jakarta(13, QFont::Normal);
}

QFont rowFont() {
    return WRType::jakarta(13, QFont::Medium);
}

QFont nameFont() {
    QFont f = WRType::detailName();
    f.setLetterSpacing(QFont::AbsoluteSpacing, WRType::detailNameTracking);
    return f;
}

// Heights and widths are rounded up, so a measured size never cuts off a fraction of a line of
// text.
int ceilInt(double v) {
    return static_cast<int>(std::ceil(v));
}

} // namespace

// MARK: - Face cell

FaceCell::FaceCell(Expression face, QWidget* parent)
    : QAbstractButton(parent), expression(face), ringAnimation(new QVariantAnimation(this)) {
    // The animation runs ringLevel between 0 and 1; each value change repaints the ring at that
    // level.
    ringAnimation->setEasingCurve(QEasingCurve::InOutSine);
    connect(ringAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        ringLevel = value.toDouble();
        update();
    });
    setAccessibleName(BrowseKit::text(BrowseModel::faceLabel(face)));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Around the face's circle, over its ring: the row leaves no room outside it.
    FocusRing::attach(this, [](const QWidget& w) {
        const QPointF centre = QRectF(w.rect()).center();
        return FocusRing::Outline{QRectF(centre.x() - 16, centre.y() - 16, 32, 32), 16};
    });
    // A checkable button flips its own checked state on click, so the state is set back to what
    // setShown last decided; the click then reports the face as hovered, the same way entering the
    // cell does.
    connect(this, &QAbstractButton::clicked, this, [this] {
        setChecked(isShown);
        if (hover)
            hover(expression, true);
    });
}

void FaceCell::setImage(std::optional<QImage> value) {
    image = std::move(value);
    update();
}

// setChecked runs on every call, so the button follows the model even when the ring needs no new
// animation.
void FaceCell::setShown(bool shown, double seconds) {
    const double target = shown ? 1 : 0;
    const bool changed = shown != isShown;
    isShown = shown;
    setChecked(shown);
    // If the state did not change and a ring animation is already running, it is left to finish
    // rather than restarted.
    if (!changed && ringAnimation->state() == QAbstractAnimation::Running)
        return;
    ringAnimation->stop();
    // The animation starts from the current ringLevel, not from 0 or 1. A face shown mid-fade at
    // 0.4 that is turned on with 0.2 s goes 0.4 → 1 over 200 ms. A zero duration or an unchanged
    // state snaps the ring straight to its target.
    if (seconds > 0 && changed) {
        ringAnimation->setDuration(static_cast<int>(seconds * 1000));
        ringAnimation->setStartValue(ringLevel);
        ringAnimation->setEndValue(target);
        ringAnimation->start();
    } else {
        ringLevel = target;
    }
    update();
}

void FaceCell::enterEvent(QEnterEvent* event) {
    if (hover)
        hover(expression, true);
    QAbstractButton::enterEvent(event);
}

void FaceCell::leaveEvent(QEvent* event) {
    if (hover)
        hover(expression, false);
    QAbstractButton::leaveEvent(event);
}

void FaceCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The face overhangs its 32-point circle by 7.2 on every side; the ring leaves a gap of 2 around it.
    BrowseKit::paintFace(p, QRectF(centre.x() - 16, centre.y() - 16, 32, 32), image, 7.2, WRColor::mist);
    BrowseKit::paintRing(p, centre, 18.75, ringLevel);
}

// MARK: - Action button

ActionButton::ActionButton(WRButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style(style), spinner(new BrowseKit::Spinner(WRColor::slate, 14, this)) {
    setFont(WRType::button());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this, WRButtonStyle::cornerRadius);
    spinner->hide();
}

void ActionButton::setKind(WRButtonStyle::Kind kind) {
    style.kind = kind;
    update();
}

// The spinner is paper-coloured on the primary kind and slate otherwise; it is positioned again at
// once, because the lead changes the label's width.
void ActionButton::setLead(Lead lead) {
    leading = lead;
    spinner->setVisible(lead == Lead::spinner);
    spinner->setColor(style.kind == WRButtonStyle::Kind::primary ? WRColor::paper : WRColor::slate);
    placeSpinner();
    update();
}

// Each lead adds its symbol width plus a 7-point gap: 11 for the checkmark, 14 for the spinner. A
// 60-point label with a spinner asks for 60 + 2 × padding + 21.
QSize ActionButton::sizeHint() const {
    const QFontMetricsF fm(font());
    double w = fm.horizontalAdvance(text()) + 2 * WRButtonStyle::horizontalPadding;
    if (leading == Lead::checkmark)
        w += 11 + 7;
    if (leading == Lead::spinner)
        w += 14 + 7;
    return {ceilInt(w), static_cast<int>(style.height)};
}

// Presses land only inside the rounded shape, so clicks in the transparent corners do nothing.
bool ActionButton::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), WRButtonStyle::cornerRadius, WRButtonStyle::cornerRadius);
    return shape.contains(QPointF(pos));
}

// This mirrors the centring in paintEvent, always assuming the spinner's lead width, so the
// spinner sits where paint will draw its label.
void ActionButton::placeSpinner() {
    const QFontMetricsF fm(font());
    const double label = fm.horizontalAdvance(text()) + 14 + 7;
    const double left = std::max(WRButtonStyle::horizontalPadding, (width() - label) / 2);
    spinner->move(static_cast<int>(std::lround(left)), (height() - 14) / 2);
}

void ActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto c = WRButtonStyle::colors(style.kind, isEnabled(), isDown());
    p.setPen(Qt::NoPen);
    p.setBrush(c.fill);
    p.drawRoundedRect(QRectF(rect()), WRButtonStyle::cornerRadius, WRButtonStyle::cornerRadius);
    const QFontMetricsF fm(font());
    // The label is elided to the width left after padding and lead, and the lead-plus-label group
    // is centred. Width 200, lead 21 and an 80-point label give x = (200 − 101) / 2 = 49.5, with
    // the text at 70.5. When the group is too wide, x stays at the padding.
    const double lead = leading == Lead::checkmark ? 11 + 7 : leading == Lead::spinner ? 14 + 7 : 0;
    const double available = width() - 2 * WRButtonStyle::horizontalPadding - lead;
    const QString label = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, available));
    const double total = lead + fm.horizontalAdvance(label);
    double x = std::max(WRButtonStyle::horizontalPadding, (width() - total) / 2);
    if (leading == Lead::checkmark)
        BrowseKit::drawSymbol(p, "checkmark", QRectF(x, height() / 2.0 - 5.5, 11, 11), c.label);
    if (leading == Lead::spinner) {
        // The spinner is a child widget, so it is moved here to follow the centred text. It turns
        // slate when the primary button is disabled.
        spinner->move(static_cast<int>(std::lround(x)), (height() - 14) / 2);
        spinner->setColor(style.kind == WRButtonStyle::Kind::primary && isEnabled() ? WRColor::paper
                                                                                    : WRColor::slate);
    }
    x += lead;
    p.setPen(c.label);
    p.setFont(font());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               label);
}

// MARK: - Action block

DetailActions::DetailActions(std::shared_ptr<BrowseModel> model, QWidget* parent)
    : QWidget(parent), model(std::move(model)),
      note(new BrowseKit::WrappedText(noteFont(), WRColor::slate, 3, this)),
      primary(new ActionButton(WRButtonStyle{WRButtonStyle::Kind::primary, true, buttonHeight}, this)),
      tryIt(new ActionButton(WRButtonStyle{WRButtonStyle::Kind::secondary, false, buttonHeight}, this)),
      makeHost(new WRLinkButton(BrowseKit::text(BrowseModel::makeHostTitle), WRLinkStyle{12.5}, this)),
      failure(new BrowseKit::WrappedText(rowFont(), WRColor::ink, 0, this)),
      retry(new WRLinkButton(BrowseKit::text(BrowseModel::retryTitle), WRLinkStyle{13}, this)),
      offline(new BrowseKit::WrappedText(rowFont(), WRColor::ink, 0, this)) {
    retry->setAccessibleName(QStringLiteral("Retry"));
    // The id is read when a click happens, not when the connection is made, so each button acts on
    // the card shown at that moment, or on an empty id if none has been set.
    const auto id = [this] { return shownCard ? shownCard->id : std::string(); };
    connect(primary, &QAbstractButton::clicked, this, [this, id] { this->model->primary(id()); });
    connect(tryIt, &QAbstractButton::clicked, this, [this, id] { this->model->tryInNotch(id()); });
    connect(makeHost, &QAbstractButton::clicked, this, [this, id] { this->model->makeHost(id()); });
    connect(retry, &QAbstractButton::clicked, this, [this, id] { this->model->retryDownload(id()); });
}

void DetailActions::setCard(const BrowseCard& card) {
    shownCard = card;
    const auto offlineNote = model->offlineNote(card);
    // This is the action the model is running for this card, if any. Comparing an empty optional
    // with an action is false, so an idle card is never busy.
    const auto working = [&]() -> std::optional<BrowseModel::Action> {
        const auto it = model->working().find(card.id);
        return it == model->working().end() ? std::nullopt : std::optional(it->second);
    }();
    // While either action runs, both buttons are disabled, and only the running one shows a
    // spinner.
    const bool busy = working == BrowseModel::Action::tryInNotch || working == BrowseModel::Action::addToCrew;

    offline->setVisible(offlineNote.has_value());
    offline->setText(BrowseKit::text(offlineNote.value_or("")));

    // An offline note replaces everything else in the block: the add note, both buttons, the host
    // link and the download error are all hidden or cleared while it shows.
    const auto noteText = offlineNote ? std::nullopt : model->addNote(card);
    note->setVisible(noteText.has_value());
    note->setText(BrowseKit::text(noteText.value_or("")));

    const auto d = model->detailPrimary(card);
    primary->setVisible(!offlineNote);
    primary->setText(BrowseKit::text(d.title));
    primary->setAccessibleName(primary->text());
    // A finished primary action becomes a disabled done button with a checkmark and no key hint.
    if (d.done()) {
        primary->setKind(WRButtonStyle::Kind::done);
        primary->setLead(ActionButton::Lead::checkmark);
        primary->setEnabled(false);
        primary->setToolTip({});
    } else {
        primary->setKind(WRButtonStyle::Kind::primary);
        primary->setLead(working == BrowseModel::Action::addToCrew ? ActionButton::Lead::spinner
                                                                   : ActionButton::Lead::none);
        primary->setEnabled(!busy);
        primary->setToolTip(QStringLiteral("Return"));
    }

    tryIt->setVisible(!offlineNote);
    tryIt->setText(BrowseKit::text(model->tryTitle()));
    tryIt->setAccessibleName(tryIt->text());
    tryIt->setLead(working == BrowseModel::Action::tryInNotch ? ActionButton::Lead::spinner
                                                              : ActionButton::Lead::none);
    // Try is also unavailable while the model shows its reminder, even when nothing is running.
    tryIt->setEnabled(!busy && !model->reminderShowing());
    tryIt->setToolTip(QStringLiteral("Space"));

    const bool host = !offlineNote && model->canMakeHost(card);
    makeHost->setVisible(host);
    makeHost->setToolTip(BrowseKit::text(BrowseModel::makeHostHelp(card)).toHtmlEscaped());
    makeHost->setAccessibleName(BrowseKit::text(BrowseModel::makeHostLabel(card)));

    const auto error = offlineNote ? std::nullopt : model->downloadError(card.id);
    failure->setVisible(error.has_value());
    retry->setVisible(error.has_value());
    failure->setText(BrowseKit::text(error.value_or("")));
    update();
}

// Besides returning the height, this sets row, which place reads to choose between side-by-side
// and stacked buttons, so heightFor must run before the buttons are positioned.
int DetailActions::heightFor(int width) {
    if (!shownCard)
        return 0;
    const double w = width;
    // Offline, the block is only the note beside its symbol, so its height is the text's height at
    // the width left after the symbol and its gap.
    if (!offline->isHidden())
        return offline->heightForWidth(ceilInt(std::max(1.0, w - symbolSide - 8)));
    double y = 0;
    if (!note->isHidden())
        y += note->heightForWidth(width) + blockSpacing;
    const int tryNatural = tryIt->sizeHint().width();
    // Buttons share a row when both natural widths plus the 8-point gap fit. At w = 280, try 90 +
    // 8 + primary 150 = 248 fits and takes 36. At w = 240 they stack, taking 2 × 36 + 8 = 80.
    row = tryNatural + 8 + primary->sizeHint().width() <= w;
    y += row ? buttonHeight : 2 * buttonHeight + 8;
    if (!makeHost->isHidden())
        y += blockSpacing + makeHost->sizeHint().height();
    if (!failure->isHidden()) {
        // The failure text gets what is left after the symbol, the fixed gaps and the retry link.
        // place uses the same sum, so the measured and placed heights agree. The row is as tall as
        // the taller of the text and the link.
        const double textWidth = w - symbolSide - 8 - 8 - 4 - 8 - retry->sizeHint().width();
        y += blockSpacing + std::max<double>(failure->heightForWidth(ceilInt(std::max(1.0, textWidth))),
                                             retry->sizeHint().height());
    }
    return ceilInt(y);
}

void DetailActions::place(int width) {
    // Calling heightFor here refreshes row for this width before any geometry is set.
    const int h = heightFor(width);
    resize(width, h);
    // Both symbol positions are cleared first, so paintEvent draws only the symbols placed by this
    // pass.
    failureSymbol.reset();
    offlineSymbol.reset();
    const QFontMetricsF rowMetrics(rowFont());
    if (!offline->isHidden()) {
        const int textWidth = ceilInt(std::max(1.0, width - symbolSide - 8));
        offline->setGeometry(static_cast<int>(symbolSide + 8), 0, textWidth,
                             offline->heightForWidth(textWidth));
        // The symbol's top is set from the row font's ascent, so its bottom sits one point below
        // the first line's baseline.
        offlineSymbol = QPointF(0, rowMetrics.ascent() - symbolSide + 1);
        update();
        return;
    }
    double y = 0;
    if (!note->isHidden()) {
        const int nh = note->heightForWidth(width);
        note->setGeometry(0, 0, width, nh);
        y += nh + blockSpacing;
    }
    const int tryNatural = tryIt->sizeHint().width();
    if (row) {
        tryIt->setGeometry(0, ceilInt(y), tryNatural, static_cast<int>(buttonHeight));
        // In a row, try keeps its natural width at the left and primary takes the rest.
        primary->setGeometry(tryNatural + 8, ceilInt(y), width - tryNatural - 8,
                             static_cast<int>(buttonHeight));
        y += buttonHeight;
    } else {
        primary->setGeometry(0, ceilInt(y), width, static_cast<int>(buttonHeight));
        tryIt->setGeometry(0, ceilInt(y + buttonHeight + 8), width, static_cast<int>(buttonHeight));
        y += 2 * buttonHeight + 8;
    }
    // Setting the same lead again calls placeSpinner, which centres any spinner against the
    // buttons' new sizes.
    primary->setLead(primary->lead());
    tryIt->setLead(tryIt->lead());
    if (!makeHost->isHidden()) {
        y += blockSpacing;
        const QSize s = makeHost->sizeHint();
        makeHost->setGeometry(0, ceilInt(y), s.width(), s.height());
        y += s.height();
    }
    if (!failure->isHidden()) {
        y += blockSpacing;
        const QSize rs = retry->sizeHint();
        const int textWidth = ceilInt(std::max(1.0, width - symbolSide - 8 - 8 - 4 - 8 - rs.width()));
        failure->setGeometry(static_cast<int>(symbolSide + 8), ceilInt(y), textWidth,
                             failure->heightForWidth(textWidth));
        // The retry link is right-aligned on the failure row's top line.
        retry->setGeometry(width - rs.width(), ceilInt(y), rs.width(), rs.height());
        failureSymbol = QPointF(0, y + rowMetrics.ascent() - symbolSide + 1);
    }
    update();
}

void DetailActions::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (offlineSymbol)
        BrowseKit::drawSymbol(p, "wifi.slash", QRectF(*offlineSymbol, QSizeF(symbolSide, symbolSide)),
                              WRColor::slate);
    if (failureSymbol)
        BrowseKit::drawSymbol(p, "exclamationmark.circle",
                              QRectF(*failureSymbol, QSizeF(symbolSide, symbolSide)), WRColor::slate);
}

// MARK: - Detail pane

BrowseDetail::BrowseDetail(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art,
                           std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent)
    : QWidget(parent), model(std::move(model)), art(std::move(art)), thumbnails(std::move(thumbnails)),
      scroller(new QScrollArea(this)), content(new QWidget),
      later(new BrowseKit::Later([this] { refresh(); }, this)) {
    setAutoFillBackground(false);
    scroller->setFrameShape(QFrame::NoFrame);
    // Tab goes through the controls inside, never to the scroll area itself, which has no look of focus.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(content);
    // placeParts sizes content itself for each layout, so the scroll area must not resize it.
    scroller->setWidgetResizable(false);
    BrowseKit::styleScrollBar(scroller->verticalScrollBar());
    scroller->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    // The preview, faces band, texts and facts live in content, inside the scroll area.
    // actionBlock is parented to the pane itself, so it stays outside the scrolled region.
    notch = new NotchPreview(this->art, 1.0, content);
    facesRow = new QWidget(content);
    downloading = new QWidget(content);
    downloadingSpinner = new BrowseKit::Spinner(WRColor::slate, 12, downloading);
    downloadingText = new BrowseKit::WrappedText(WRType::meta(), WRColor::slate, 0, downloading);
    downloadingText->setMaxLines(1);
    name = new BrowseKit::WrappedText(nameFont(), WRColor::ink, 0, content);
    tagline = new BrowseKit::WrappedText(WRType::body(), WRColor::ink, WRType::bodyLineSpacing, content);
    for (int i = 0; i < 3; ++i)
        facts.push_back(new BrowseKit::WrappedText(WRType::meta(), WRColor::slate, 2.5, content));
    emptyText = new BrowseKit::WrappedText(WRType::body(), WRColor::slate, WRType::bodyLineSpacing, content);
    actionBlock = new DetailActions(this->model, this);

    // Property changes and face changes both go through later instead of calling refresh directly.
    watch = this->model->subscribe([this](BrowseProperty) { (*later)(); });
    faceWatch = this->model->faces().subscribe([this] { (*later)(); });
    this->model->setCyclesFaces(BrowseLayout::liveMotion && !reduceMotion);
    refresh();
}

QSize BrowseDetail::sizeHint() const {
    return {static_cast<int>(BrowseLayout::detailWidth), 600};
}

void BrowseDetail::setReduceMotion(bool reduce) {
    reduceMotion = reduce;
    notch->setReduceMotion(reduce);
    model->setCyclesFaces(BrowseLayout::liveMotion && !reduceMotion);
}

// The band's kind is returned as a tag: nullopt when the card reserves no faces row, "faces" once
// the session holds its pack, "downloading" while the pack is fetched, and "empty" otherwise. With
// "empty", placeContent keeps the band's space but shows neither widget.
std::optional<std::string> BrowseDetail::facesBand() const {
    if (!card || !model->reservesFacesRow(*card))
        return std::nullopt;
    if (model->session().pack(card->id))
        return "faces";
    if (model->isDownloading(card->id))
        return "downloading";
    return "empty";
}

Expression BrowseDetail::shownFace(const BrowseCard& c) const {
    // A hovered face wins only if this card's pack has a frame for it; otherwise the preview falls
    // back to the cycle.
    if (hovered) {
        if (const Pack* pack = model->session().pack(c.id)) {
            const auto& frames = pack->expressions.frames;
            if (std::ranges::find(frames, *hovered) != frames.end())
                return *hovered;
        }
    }
    const auto faces = model->previewFaces(c);
    const auto n = static_cast<std::int64_t>(faces.size());
    // This relies on previewFaces returning at least one face. The double modulo keeps the index
    // in range for a negative cycle: with n = 4 and cycle −1, ((−1 % 4) + 4) % 4 = 3.
    return faces[static_cast<std::size_t>(((model->faceCycle() % n) + n) % n)];
}

NotchPreview::Scene BrowseDetail::scene(const BrowseCard& c) const {
    NotchPreview::Scene s;
    s.id = c.id;
    s.name = c.name;
    s.line = c.sample;
    if (const Pack* pack = model->session().pack(c.id))
        s.pack = *pack;
    const auto& thumbs = model->thumbnails();
    // A thumbnail is set only when the model knows one for this card and a thumbnail cache was
    // given.
    if (const auto it = thumbs.find(c.id); it != thumbs.end() && thumbnails)
        s.thumbnail = thumbnails->get(it->second);
    s.face = shownFace(c);
    s.cycle = model->faceCycle();
    return s;
}

// Leaving clears the hover only when it is the face currently hovered. A leave from the old cell
// that arrives after entering a new one therefore keeps the new face.
void BrowseDetail::hover(Expression face, bool on) {
    if (on)
        hovered = face;
    else if (hovered == face)
        hovered.reset();
    (*later)();
}

void BrowseDetail::setFaces(const BrowseCard& c) {
    const Pack* pack = model->session().pack(c.id);
    std::vector<Expression> frames = pack ? pack->expressions.frames : std::vector<Expression>{};
    // Cells are rebuilt only when the pack's frame list differs in length or order; otherwise the
    // existing cells are reused, and so is their focus.
    bool same = frames.size() == cells.size();
    for (std::size_t i = 0; same && i < frames.size(); ++i)
        same = cells[i]->face() == frames[i];
    if (!same) {
        for (FaceCell* cell : cells) {
            // No longer a Tab stop while it waits to be deleted.
            cell->hide();
            cell->deleteLater();
        }
        cells.clear();
        for (Expression face : frames) {
            auto* cell = new FaceCell(face, facesRow);
            cell->hover = [this](Expression f, bool on) { hover(f, on); };
            cell->show();
            cells.push_back(cell);
        }
    }
    const Expression shown = shownFace(c);
    // A hover moves the ring in 0.2 s, a tick of the cycle in 0.45 s; the cycle's first face at once.
    double seconds = 0;
    // Ring moves animate only on reused cells. Fresh cells, reduced motion and a cycle at 0 all
    // snap straight to the shown face.
    if (!reduceMotion && same) {
        if (hovered != lastHovered)
            seconds = 0.2;
        else if (model->faceCycle() != lastCycle && model->faceCycle() > 0)
            seconds = 0.45;
    }
    lastHovered = hovered;
    lastCycle = model->faceCycle();
    // Without a pack or an art store there is no atlas, and every cell gets no image.
    const auto characterArt = pack && art ? art->art(*pack) : nullptr;
    for (FaceCell* cell : cells) {
        // The atlas's own frame of each face; a face without one keeps the disc alone.
        std::optional<QImage> img;
        if (characterArt) {
            const auto& frames = characterArt->frames();
            if (const auto it = frames.find(cell->face()); it != frames.end())
                img = it->second;
        }
        cell->setImage(std::move(img));
        cell->setShown(cell->face() == shown, seconds);
    }
}

void BrowseDetail::refresh() {
    // Pending requests from later are flushed first, so this pass covers them and they do not
    // trigger a second refresh.
    later->flush();
    card = model->selectedCard();
    // A different selection drops any hover left over from the previous card's cells.
    if (model->selected() != lastSelected) {
        lastSelected = model->selected();
        hovered.reset();
    }
    if (card) {
        if (thumbnailFor != card->id) {
            thumbnailFor = card->id;
            // Loading the thumbnail can change the model's selection, so the card is read again;
            // if the selection is now empty, only the layout is updated.
            model->loadThumbnail(card->id);
            card = model->selectedCard();
            if (!card) {
                relayout();
                return;
            }
        }
        notch->setScene(scene(*card));
        name->setText(BrowseKit::text(card->name));
        tagline->setText(BrowseKit::text(card->tagline));
        const auto about = model->about(*card);
        std::vector<BrowseKit::Run> area{BrowseKit::Run{BrowseKit::text(card->areaName), WRColor::ink}};
        // About text is appended to the area name as a second run with a two-space gap and no
        // colour of its own.
        if (about)
            area.push_back(BrowseKit::Run{QStringLiteral("  ") + BrowseKit::text(*about), std::nullopt});
        facts[0]->setRuns(area);
        const auto caption = model->sampleCaption(*card);
        facts[1]->setText(BrowseKit::text(caption.value_or("")));
        facts[1]->setVisible(caption.has_value());
        facts[2]->setText(BrowseKit::text(BrowseModel::byline));
        setFaces(*card);
        downloadingText->setText(BrowseKit::text(BrowseModel::downloadingFacesText(*card)));
        actionBlock->setCard(*card);
    } else {
        thumbnailFor.reset();
        notch->setScene(std::nullopt);
        emptyText->setText(BrowseKit::text(model->emptyText()));
    }
    relayout();
}

// Lays out the scrolled content at the given preview scale and returns the y just below the last
// visible fact. Text starts 24 from the left and is w − 48 wide, and the preview sits 16 in.
double BrowseDetail::placeContent(double scale, int w) {
    const int inner = std::max(1, w - 48);
    notch->setScale(scale);
    double y = 16;
    const int previewHeight = notch->heightForWidth(w - 32);
    notch->setGeometry(16, static_cast<int>(y), w - 32, previewHeight);
    y += previewHeight;

    const auto band = facesBand();
    facesRow->setVisible(band == "faces");
    downloading->setVisible(band == "downloading");
    if (band) {
        y += 10;
        const QRect bandRect(20, static_cast<int>(y), w - 40, 40);
        facesRow->setGeometry(bandRect);
        const double cellWidth = cells.empty() ? 0 : bandRect.width() / static_cast<double>(cells.size());
        // Each cell spans from the rounded left edge of its share to the rounded left edge of the
        // next, so cells tile the band with no gaps. For a 300-wide band with 7 cells, the edges
        // are 0, 43, 86, … 300.
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i]->setGeometry(
                static_cast<int>(std::lround(i * cellWidth)), 0,
                static_cast<int>(std::lround((i + 1) * cellWidth) - std::lround(i * cellWidth)), 40);
        downloading->setGeometry(bandRect);
        downloadingSpinner->move(4, (40 - downloadingSpinner->height()) / 2);
        const int textLeft = 4 + downloadingSpinner->width() + 8;
        const int textHeight = downloadingText->heightForWidth(bandRect.width() - textLeft);
        downloadingText->setGeometry(textLeft, (40 - textHeight) / 2, bandRect.width() - textLeft,
                                     textHeight);
        y += 40;
    }
    y += 14;
    const int nameHeight = name->heightForWidth(inner);
    name->setGeometry(24, static_cast<int>(std::lround(y)), inner, nameHeight);
    y += nameHeight + 6;
    const int taglineHeight = tagline->heightForWidth(inner);
    tagline->setGeometry(24, static_cast<int>(std::lround(y)), inner, taglineHeight);
    y += taglineHeight + 14;
    bool first = true;
    // Hidden facts take no space, and the 5-point gap goes only between visible ones.
    for (auto* fact : facts) {
        if (fact->isHidden())
            continue;
        if (!first)
            y += 5;
        first = false;
        const int h = fact->heightForWidth(inner);
        fact->setGeometry(24, static_cast<int>(std::lround(y)), inner, h);
        y += h;
    }
    return y;
}

void BrowseDetail::relayout() {
    placeParts();
    orderTabStops();
}

void BrowseDetail::placeParts() {
    const int w = width();
    const int h = height();
    hairlineY.reset();
    const bool hasCard = card.has_value();
    for (QWidget* part : std::initializer_list<QWidget*>{name, tagline})
        part->setVisible(hasCard);
    // facts[1] is never shown here, because refresh sets its visibility from whether there is a
    // sample caption.
    for (auto* fact : facts)
        if (!hasCard)
            fact->hide();
        else if (fact != facts[1])
            fact->show();
    emptyText->setVisible(!hasCard);
    actionBlock->setVisible(hasCard);
    // The scroll bar stays off unless the scrolling layout turns it back on below.
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    if (!hasCard) {
        current = Layout::empty;
        facesRow->hide();
        downloading->hide();
        notch->setScale(1.0);
        const int previewHeight = notch->heightForWidth(w - 32);
        notch->setGeometry(16, 16, w - 32, previewHeight);
        const int inner = std::max(1, w - 48);
        const int textHeight = emptyText->heightForWidth(inner);
        emptyText->setGeometry(24, 16 + previewHeight + 20, inner, textHeight);
        content->resize(w, h);
        scroller->setGeometry(0, 0, w, h);
        update();
        return;
    }

    // The action height is measured once at the inner width, then checked against full-scale
    // content and, if that fails, against content at 0.84. Each check adds 22 above the block and
    // 22 below it.
    const int inner = std::max(1, w - 48);
    const int actionsHeight = actionBlock->heightFor(inner);
    double used = placeContent(1.0, w);
    if (used + 22 + actionsHeight + 22 <= h) {
        current = Layout::page;
    } else {
        used = placeContent(0.84, w);
        current = used + 22 + actionsHeight + 22 <= h ? Layout::smallPage : Layout::scrolling;
    }
    // In the page layouts, the scroll area is exactly as tall as the content, and the block
    // follows 22 below it.
    if (current != Layout::scrolling) {
        const int top = static_cast<int>(std::ceil(used));
        content->resize(w, top);
        scroller->setGeometry(0, 0, w, top);
        actionBlock->place(inner);
        actionBlock->move(24, top + 22);
    } else {
        // In the scrolling layout, the content is narrowed by the scroll bar's width so the bar
        // never covers text, and 10 is added at its foot. The block is pinned 20 from the pane's
        // bottom, and the hairline marks the scroll area's lower edge.
        const int contentWidth = std::max(1, w - scroller->verticalScrollBar()->sizeHint().width());
        const int contentHeight = static_cast<int>(std::ceil(placeContent(0.84, contentWidth) + 10));
        const int blockTop = std::max(0, h - 20 - actionsHeight - 12);
        content->resize(contentWidth, contentHeight);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroller->setGeometry(0, 0, w, blockTop);
        actionBlock->place(inner);
        actionBlock->move(24, blockTop + 12);
        hairlineY = blockTop;
    }
    update();
}

void BrowseDetail::orderTabStops() {
    // The faces are made after the buttons, so that the order they were made in is not the order on screen:
    // sorted by where each stands in the pane, top to bottom and left to right (hidden ones last).
    std::vector<QWidget*> stops;
    // Every descendant that accepts Tab focus is collected, whether it is in the scrolled content
    // or in the action block.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            stops.push_back(w);
    if (stops.size() < 2)
        return;
    std::ranges::stable_sort(stops, {}, [this](QWidget* w) {
        const QPoint at = w->mapTo(this, QPoint(0, 0));
        return std::tuple(!w->isVisibleTo(this), at.y(), at.x());
    });
    // The block takes the place of the stop that comes first in the window's chain: after the focusable
    // widget before it, outside the pane.
    const auto isStop = [&stops](QWidget* w) { return std::ranges::find(stops, w) != stops.end(); };
    QWidget* head = nullptr;
    // This walks the window's focus chain from its start to find which of the pane's stops the
    // chain reaches first.
    for (QWidget* w = window()->nextInFocusChain(); w && w != window(); w = w->nextInFocusChain()) {
        if (isStop(w)) {
            head = w;
            break;
        }
    }
    QWidget* anchor = nullptr;
    // From that stop, the walk goes backwards to the nearest focusable widget that is neither the
    // pane nor inside it, so the sorted stops are placed right after it.
    for (QWidget* w = head ? head->previousInFocusChain() : nullptr; w && w != head;
         w = w->previousInFocusChain()) {
        if (w->focusPolicy() != Qt::NoFocus && !isAncestorOf(w) && w != this) {
            anchor = w;
            break;
        }
    }
    if (anchor)
        QWidget::setTabOrder(anchor, stops.front());
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

// Any size change reruns the layout choice, because the choice depends on the pane's height.
void BrowseDetail::resizeEvent(QResizeEvent*) {
    relayout();
}

void BrowseDetail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WRColor::paper);
    // The hairline is drawn only in the scrolling layout, where placeParts sets its y at the
    // scroll area's lower edge.
    if (hairlineY)
        p.fillRect(QRect(0, *hairlineY, width(), 1), WRColor::hairline);
}

} // namespace wrenlings
