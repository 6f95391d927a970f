/*
 * Builds the Browse window's left column. A scroll area holds an "All" row, one row per area, a
 * crew heading and one row per crew member. Below it sit a checking line with a spinner and a
 * Settings row. Changes from the model and from CardImages both go through one Later, so any
 * number of notifications in an event-loop turn cause a single refresh on a later turn, once the
 * model's values have changed. refresh lays out the column again each time but reuses row widgets
 * by id. Rows only report clicks to the model, and the model's answers decide which row shows as
 * selected.
 */
#include "BrowseSidebar.h"

#include "CardImages.h"
#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsUI/models/shell/AppSession.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace wrenlings {

namespace {

// The horizontal inset shared by the rows' contents and the column's margins.
constexpr int inset = 10;

QFont headingFont() {
    return WRType::jakarta(11.5, QFont::DemiBold);
}

// Installed as an accessibility factory. Only widgets whose meta class is
// wrenlings::SidebarHeading get the Heading role; returning nullptr leaves all others to Qt's
// other factories.
QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("wrenlings::SidebarHeading") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Heading);
    return nullptr;
}

void paintRowBackground(QPainter& p, const QRectF& r, bool selected, bool hovering) {
    // Selection takes precedence over hover: 7.5% ink when selected, 3.5% when hovered, and
    // otherwise nothing is painted.
    const double opacity = selected ? 0.075 : hovering ? 0.035 : 0;
    if (opacity <= 0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(WRColor::withOpacity(WRColor::ink, opacity));
    p.drawRoundedRect(r, 8, 8);
}

QFont titleFont(bool selected) {
    return WRType::jakarta(13, selected ? QFont::DemiBold : QFont::Medium);
}

} // namespace

// MARK: - Rows

SidebarButton::SidebarButton(int height, QWidget* parent) : QAbstractButton(parent) {
    // The checked state mirrors isSelected through setSelected, so the button reports its
    // selection. Tab focus only means a mouse click does not move focus to the row.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(height);
    FocusRing::attach(this, 8);
}

void SidebarButton::setSelected(bool selected) {
    isSelected = selected;
    setChecked(selected);
}

void SidebarButton::enterEvent(QEnterEvent* event) {
    // The hover flag feeds paintRowBackground on the next paint.
    hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarButton::leaveEvent(QEvent* event) {
    hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

SidebarRow::SidebarRow(std::string symbolName, QString title, QWidget* parent)
    : SidebarButton(30, parent), symbol(std::move(symbolName)), heading(std::move(title)) {
    setAccessibleName(heading);
}

void SidebarRow::set(std::string symbolName, QString title, std::optional<std::int64_t> count,
                     bool selected) {
    symbol = std::move(symbolName);
    heading = std::move(title);
    number = count;
    setSelected(selected);
    // The accessible name comes from the model's label for the title and count, not the bare
    // title.
    setAccessibleName(BrowseKit::text(BrowseModel::sidebarRowLabel(heading.toStdString(), count)));
    update();
}

QSize SidebarRow::sizeHint() const {
    return {180, 30};
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    paintRowBackground(p, QRectF(rect()), isSelected, hover);
    const double middle = height() / 2.0;
    BrowseKit::drawSymbol(p, symbol, QRectF(inset + 2.5, middle - 6.5, 13, 13),
                          isSelected ? WRColor::accent : WRColor::slate);
    // With a 200-wide row and a 12-wide count, the count sits at 178 to 190, the title's right
    // edge moves to 190 − 27 = 163, and the title starts at 10 + 18 + 9 = 37, leaving 126.
    double right = width() - inset;
    if (number) {
        const QFont countFont = WRType::jakarta(12, QFont::Medium);
        const QString text = QString::number(*number);
        const QFontMetricsF fm(countFont);
        const double w = fm.horizontalAdvance(text);
        p.setFont(countFont);
        p.setPen(WRColor::slate);
        p.drawText(QRectF(right - w, 0, w, height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   text);
        right -= w + 6 + 9;
    }
    const double left = inset + 18 + 9;
    const QFont font = titleFont(isSelected);
    p.setFont(font);
    p.setPen(WRColor::ink);
    // The width is clamped at zero so a narrow row draws an empty title rather than a negative
    // box.
    p.drawText(QRectF(left, 0, std::max(0.0, right - left), height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(heading, Qt::ElideRight, std::max(0.0, right - left)));
}

SidebarCrewRow::SidebarCrewRow(QWidget* parent) : SidebarButton(34, parent) {}

void SidebarCrewRow::set(const BrowseCard& card, std::optional<QImage> picture,
                         std::optional<std::string> note, bool selected) {
    name = BrowseKit::text(card.name);
    image = std::move(picture);
    hostNote = std::move(note);
    setSelected(selected);
    // The host note is part of the accessible name, and the model's hint becomes the description.
    setAccessibleName(BrowseKit::text(BrowseModel::crewRowLabel(card, hostNote)));
    setAccessibleDescription(BrowseKit::text(BrowseModel::crewRowHint(card)));
    update();
}

QSize SidebarCrewRow::sizeHint() const {
    return {180, 34};
}

void SidebarCrewRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Selection shows as the ring alone.
    paintRowBackground(p, QRectF(rect()), false, hover);
    const double middle = height() / 2.0;
    // A 22-point circle centred vertically in the 34-point row.
    const QRectF frame(inset, middle - 11, 22, 22);
    // The face overhangs its 22-point circle by 6; the ring lies 3 outside it, its line inside that.
    BrowseKit::paintFace(p, frame, image, 6, WRColor::paper);
    if (isSelected)
        BrowseKit::paintRing(p, frame.center(), 13.25);
    double right = width() - inset;
    if (hostNote) {
        const QFont noteFont = WRType::jakarta(11.5, QFont::Medium);
        const QString text = BrowseKit::text(*hostNote);
        const double w = QFontMetricsF(noteFont).horizontalAdvance(text);
        p.setFont(noteFont);
        p.setPen(WRColor::slate);
        p.drawText(QRectF(right - w, 0, w, height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   text);
        right -= w + 6 + 9;
    }
    // The title starts 9 points after the face: 10 + 22 + 9 = 41.
    const double left = frame.right() + 9;
    const QFont font = titleFont(isSelected);
    p.setFont(font);
    p.setPen(WRColor::ink);
    p.drawText(QRectF(left, 0, std::max(0.0, right - left), height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(name, Qt::ElideRight, std::max(0.0, right - left)));
}

SidebarHeading::SidebarHeading(QString heading, QWidget* parent) : QWidget(parent), text(std::move(heading)) {
    // A function-local static installs the factory once per process, on the first heading built.
    static const bool installed = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    (void)installed;
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Fixed to the hinted height so layouts never stretch or squash the heading.
    setFixedHeight(sizeHint().height());
}

QSize SidebarHeading::sizeHint() const {
    // Inset 10 on the left, 20 above and 6 below.
    return {180, static_cast<int>(std::ceil(20 + QFontMetricsF(headingFont()).height() + 6))};
}

void SidebarHeading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont font = headingFont();
    p.setFont(font);
    p.setPen(WRColor::slate);
    const QFontMetricsF fm(font);
    // Drawn 10 from the left and 20 from the top, matching the insets in sizeHint.
    p.drawText(QRectF(10, 20, std::max(0, width() - 10), fm.height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               fm.elidedText(text, Qt::ElideRight, std::max(0, width() - 10)));
}

// MARK: - Sidebar

BrowseSidebar::BrowseSidebar(std::shared_ptr<BrowseModel> model, CardImages* images,
                             std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent)
    : QWidget(parent), model(std::move(model)), images(images), thumbnails(std::move(thumbnails)),
      scroller(new QScrollArea(this)), later(new BrowseKit::Later([this] { refresh(); }, this)) {
    setAccessibleName(QStringLiteral("Areas"));
    // The column and everything in it stand on mist.
    QPalette palette = this->palette();
    // Both Window and Base are set so the scroll area's children inherit mist as well.
    palette.setColor(QPalette::Window, WRColor::mist);
    palette.setColor(QPalette::Base, WRColor::mist);
    setPalette(palette);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scroller->setFrameShape(QFrame::NoFrame);
    // Tab goes through the rows, never to the scroll area itself, which has no look of focus.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and scroll area do not fill their own background, so the sidebar's mist shows
    // through.
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setAutoFillBackground(false);
    BrowseKit::styleScrollBar(scroller->verticalScrollBar());
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    column = new QVBoxLayout(list);
    column->setContentsMargins(inset, 6, inset, 16);
    column->setSpacing(2);
    scroller->setWidget(list);
    outer->addWidget(scroller, 1);

    all = new SidebarRow("square.grid.2x2", BrowseKit::text(BrowseModel::allTitle), list);
    // The "All" row chooses no area.
    connect(all, &QAbstractButton::clicked, this, [this] { this->model->chooseArea(std::nullopt); });

    heading = new SidebarHeading(BrowseKit::text(BrowseModel::crewHeading), list);

    // The checking line sits outside the scroll area, between the list and Settings, so scrolling
    // never hides it.
    checking = new QWidget(this);
    auto* checkingLayout = new QHBoxLayout(checking);
    checkingLayout->setContentsMargins(20, 10, 20, 6);
    checkingLayout->setSpacing(8);
    checkingLayout->addWidget(new BrowseKit::Spinner(WRColor::slate, 12, checking), 0, Qt::AlignVCenter);
    auto* checkingText =
        new BrowseKit::WrappedText(WRType::jakarta(11.5, QFont::Medium), WRColor::slate, 0, checking);
    checkingText->setText(BrowseKit::text(BrowseModel::checkingMessage));
    checkingText->setMaxLines(2);
    checkingLayout->addWidget(checkingText, 1);
    checking->setAccessibleName(checkingText->plainText());
    outer->addWidget(checking);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(inset, 4, inset, 12);
    settings = new SidebarRow(std::string(BrowseModel::settingsSymbol),
                              BrowseKit::text(BrowseModel::settingsTitle), bottom);
    connect(settings, &QAbstractButton::clicked, this, [this] { this->model->showSettings(); });
    bottomLayout->addWidget(settings);
    outer->addWidget(bottom);

    // Notifications only schedule a refresh, and the property is not looked at. The refresh reads
    // the model on a later turn, after its values have changed.
    watch = this->model->subscribe([this](BrowseProperty) { (*later)(); });
    if (images)
        connect(images, &CardImages::willChange, this, [this] { (*later)(); });
    // The first fill runs at once, so the sidebar has rows before it is first shown.
    refresh();
}

std::vector<SidebarRow*> BrowseSidebar::areaRows() const {
    std::vector<SidebarRow*> rows;
    for (const auto& [id, row] : areas)
        rows.push_back(row);
    return rows;
}

std::vector<SidebarCrewRow*> BrowseSidebar::crewRows() const {
    std::vector<SidebarCrewRow*> rows;
    for (const auto& [id, row] : crew)
        rows.push_back(row);
    return rows;
}

bool BrowseSidebar::showsCrewHeading() const {
    // isHidden answers even while the sidebar itself is not on screen, where isVisible would
    // report false.
    return !heading->isHidden();
}

bool BrowseSidebar::showsCheckingLine() const {
    return !checking->isHidden();
}

void BrowseSidebar::refresh() {
    // If a refresh is pending, flush runs it now; its nested call sees nothing pending and
    // proceeds. The timer Later queued then finds nothing to do.
    later->flush();
    const bool skeletons = model->showsSkeletons();
    const auto listed = model->allCards();
    // Counts are left out while skeletons stand in for the first catalog check.
    all->set("square.grid.2x2", BrowseKit::text(BrowseModel::allTitle),
             skeletons ? std::nullopt : std::optional(BrowseModel::count(std::nullopt, listed)),
             model->sidebarSelects(std::nullopt));

    // Rows keep their widgets (and hover) across refreshes by area id and card id.
    std::map<std::string, SidebarRow*> oldAreas(areas.begin(), areas.end());
    std::map<std::string, SidebarCrewRow*> oldCrew(crew.begin(), crew.end());
    areas.clear();
    crew.clear();
    // Deleting the layout items, including the previous stretch, does not delete the widgets.
    // These stay children of the list and are added back below.
    while (column->count() > 0)
        delete column->takeAt(0);

    QWidget* list = scroller->widget();
    column->addWidget(all);
    for (const auto& area : model->areas(listed)) {
        SidebarRow* row = nullptr;
        if (auto it = oldAreas.find(area.id); it != oldAreas.end()) {
            row = it->second;
            oldAreas.erase(it);
        } else {
            // New rows are parented to the list, and each click captures its area id by value.
            row = new SidebarRow({}, {}, list);
            connect(row, &QAbstractButton::clicked, this, [this, id = area.id] { model->chooseArea(id); });
        }
        row->set(std::string(AreaSymbol::name(area.id)), BrowseKit::text(area.name),
                 BrowseModel::count(area.id, listed), model->sidebarSelects(area.id));
        column->addWidget(row);
        // The order of `areas` is the order on screen, which the tab chain below follows.
        areas.emplace_back(area.id, row);
    }

    const auto members = model->crewCards();
    // With no crew, the heading is hidden and left out of the layout.
    heading->setVisible(!members.empty());
    if (!members.empty())
        column->addWidget(heading);
    const auto host = model->session().crew().hostID();
    for (const auto& card : members) {
        SidebarCrewRow* row = nullptr;
        if (auto it = oldCrew.find(card.id); it != oldCrew.end()) {
            row = it->second;
            oldCrew.erase(it);
        } else {
            row = new SidebarCrewRow(list);
            connect(row, &QAbstractButton::clicked, this, [this, id = card.id] { model->reveal(id); });
        }
        std::optional<QImage> image;
        // The pack image from CardImages comes first, then the model's thumbnail converted through
        // the shared cache. Without either, the face is a plain disc.
        if (const Pack* pack = model->session().pack(card.id); pack && images)
            image = images->image(*pack);
        if (!image && thumbnails) {
            const auto& thumbs = model->thumbnails();
            if (const auto it = thumbs.find(card.id); it != thumbs.end())
                image = thumbnails->get(it->second);
        }
        row->set(card, std::move(image),
                 host && *host == card.id ? std::optional(std::string(BrowseModel::hostNote)) : std::nullopt,
                 model->sidebarRings(card.id));
        column->addWidget(row);
        crew.emplace_back(card.id, row);
    }
    // The stretch keeps the rows at the top when the list is shorter than the view.
    column->addStretch(1);
    for (auto& [id, row] : oldAreas)
        row->deleteLater();
    for (auto& [id, row] : oldCrew)
        row->deleteLater();

    // Tab walks the rows as they stand, top to bottom, Settings last.
    QWidget* previous = all;
    // std::exchange hands the previous widget to setTabOrder and makes this row the previous one.
    // For two areas and one crew member, the chain is All, area 1, area 2, crew member, Settings.
    for (const auto& [id, row] : areas)
        QWidget::setTabOrder(std::exchange(previous, row), row);
    for (const auto& [id, row] : crew)
        QWidget::setTabOrder(std::exchange(previous, row), row);
    QWidget::setTabOrder(previous, settings);

    // The checking line shows only while the model reports a refresh in progress.
    checking->setVisible(model->refreshing());
    settings->set(std::string(BrowseModel::settingsSymbol), BrowseKit::text(BrowseModel::settingsTitle),
                  std::nullopt, model->sidebarSelectsSettings());
}

void BrowseSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WRColor::mist);
}

} // namespace wrenlings
