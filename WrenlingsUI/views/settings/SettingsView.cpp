/*
 * Builds the settings pane: a scroll area around a centred column of four FormSections (crew,
 * timing, repeating-reminder budget, general) whose rows send edits to a SettingsModel. Each model
 * notification goes through scheduleRefresh, which queues one refresh on the event loop; refresh
 * brings every section up to date, rebuilding crew and timing rows only when a key of what they
 * show changes, and restores focus by object name afterwards. Budget and general rows are built
 * once and updated in place, except the optional update rows made by the injected factory. Margins
 * follow the pane's width, and a reveal request from the model scrolls the update rows into view
 * once layout settles.
 */
#include "SettingsView.h"

#include "CrewCard.h"
#include "FormSection.h"
#include "SettingsRows.h"
#include "WrenlingsUI/views/kit/FormControls.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRSwitch.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/setup/CrewWidgets.h"
#include "WrenlingsUI/views/setup/TimingWidgets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Menu texts read "&" as the mark of a keyboard shortcut; names show it as it is.
QString menuText(const std::string& text) {
    // Doubling turns "A & B" into "A && B", which a menu shows as a single ampersand instead of
    // underlining the next letter.
    return qs(text).replace('&', "&&");
}

using TimingField = SettingsModel::TimingField;

bool isMeal(const TimingField& field) {
    return field.kind() == TimingField::Kind::meal;
}

// Suffix for object names: the meal's name for a meal, "bedtime" for any other kind, so names like
// "stepper:bedtime" stay the same across rebuilds and restoreFocus can find them.
QString fieldKey(const TimingField& field) {
    return isMeal(field) ? qs(field.mealName()) : QStringLiteral("bedtime");
}

// The widget with the name among the ones shown inside `root`; rows being replaced are hidden.
QWidget* shownChild(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

// The name of the focused widget when it lies inside `root`, so that the same control can take the focus
// back after its row was built again.
QString focusedName(QWidget* root) {
    // Focus outside root, or on a widget without a name, gives an empty name, and restoreFocus
    // then does nothing.
    QWidget* focused = QApplication::focusWidget();
    return focused && root->isAncestorOf(focused) ? focused->objectName() : QString();
}

void restoreFocus(QWidget* root, const QString& name) {
    if (name.isEmpty())
        return;
    if (QWidget* w = shownChild(root, name))
        w->setFocus(Qt::OtherFocusReason);
}

// A choice in a birthday picker: a number, or its first item, which stands for none.
void onChoice(PopUpPicker* picker, std::function<void(int)> choose, std::function<void()> clear) {
    // The placeholder item carries an invalid QVariant, which is how none is told apart from a
    // number. activated is the signal for a user's choice, unlike an index set in code, so
    // refreshGeneral's select does not feed back into the model.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, choose, clear](int index) {
        const QVariant value = picker->itemData(index);
        if (value.isValid())
            choose(value.toInt());
        else
            clear();
    });
}

} // namespace

SettingsView::SettingsView(std::shared_ptr<SettingsModel> model, std::shared_ptr<ArtStore> art,
                           UpdateRowsFactory updateRows, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), art_(std::move(art)), updateRows_(std::move(updateRows)) {
    // Qt's colour roles are mapped onto the pane's colours, so stock widgets draw on paper with
    // ink and select in the accent colour.
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, WRColor::paper);
    page.setColor(QPalette::Base, WRColor::paper);
    page.setColor(QPalette::Button, WRColor::paper);
    page.setColor(QPalette::WindowText, WRColor::ink);
    page.setColor(QPalette::Text, WRColor::ink);
    page.setColor(QPalette::ButtonText, WRColor::ink);
    page.setColor(QPalette::Highlight, WRColor::accent);
    page.setColor(QPalette::HighlightedText, WRColor::paper);
    page.setColor(QPalette::ToolTipBase, WRColor::paper);
    page.setColor(QPalette::ToolTipText, WRColor::ink);
    setPalette(page);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Tab goes through the controls of the form, never to the scroll area itself, which has no look of
    // focus; the focused control is scrolled into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // Resizable with no horizontal bar, the column always takes the viewport's width;
    // updateMargins centres the content within it.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(true);
    scroll_->viewport()->setPalette(page);
    // Viewport resizes drive updateMargins and the update-row reveal through eventFilter; the
    // column's own resizes, installed below, drive only the reveal.
    scroll_->viewport()->installEventFilter(this);
    outer->addWidget(scroll_);

    column_ = new QWidget();
    column_->setObjectName("settingsColumn");
    column_->setFont(WRType::jakarta(fontSize, QFont::Normal));
    column_->setPalette(page);
    sections_ = new QVBoxLayout(column_);
    sections_->setSpacing(sectionSpacing);

    crew_ = new FormSection("Crew", column_);
    crew_->setFooter(crewFooter);
    timing_ = new FormSection("Timing", column_);
    budget_ = new FormSection("Repeating reminders a day", column_);
    budget_->setFooter(budgetFooter);
    general_ = new FormSection("General", column_);
    general_->setFooter(qs(std::string(SettingsModel::alwaysQuiet)), "moon.zzz");
    for (FormSection* section : {crew_, timing_, budget_, general_})
        sections_->addWidget(section);
    sections_->addStretch(1);
    // Budget and general rows are built once here and only updated by refresh; crew and timing
    // cards stay empty until the first refresh fills them.
    buildBudget();
    buildGeneral();
    scroll_->setWidget(column_);
    column_->installEventFilter(this);
    // actionTriggered comes from a user's use of the bar, so scrolling by hand ends a pending
    // reveal and later resizes no longer pull the view back.
    connect(scroll_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { revealing_ = false; });

    subscription_ = model_->subscribe([this](SettingsProperty) { scheduleRefresh(); });
    // The first refresh runs at once, so the pane is complete before it is first shown; later ones
    // are queued.
    refresh();
    updateMargins();
}

SettingsView::~SettingsView() = default;

std::function<QWidget*(std::shared_ptr<SettingsModel>)>
SettingsView::paneFactory(std::shared_ptr<ArtStore> art, UpdateRowsFactory updateRows) {
    // The art store and update-row factory are copied into the lambda, so every pane it makes
    // shares them; each pane is made without a parent.
    return [art = std::move(art), updateRows = std::move(updateRows)](std::shared_ptr<SettingsModel> model) {
        return static_cast<QWidget*>(new SettingsView(std::move(model), art, updateRows));
    };
}

// Each side gets half the spare width, rounded down; a pane narrower than columnWidth gives a
// negative half, which minimumMargin replaces.
int SettingsView::sideMargin(int width) {
    const int centred = static_cast<int>(std::floor((width - columnWidth) * 0.5));
    return std::max(centred, minimumMargin);
}

FormSection* SettingsView::section(const QString& title) const {
    for (FormSection* s : {crew_, timing_, budget_, general_})
        if (s->title() == title)
            return s;
    return nullptr;
}

// MARK: - Updating

void SettingsView::postOnce(bool& posted, void (SettingsView::*body)()) {
    if (posted)
        return;
    posted = true;
    QMetaObject::invokeMethod(
        this,
        [this, &posted, body] {
            posted = false;
            (this->*body)();
        },
        Qt::QueuedConnection);
}

void SettingsView::scheduleRefresh() {
    // One refresh for the several notifications of one edit, after the control that caused them has
    // returned: a row is never replaced while its own signal is running.
    postOnce(refreshPosted_, &SettingsView::refresh);
}

// Tab order is rebuilt only after every section has its rows. A change in the model's reveal-ask
// value since the last one taken turns revealing_ on, and the reveal runs after refreshGeneral may
// have replaced the update rows.
void SettingsView::refresh() {
    refreshCrew();
    refreshTiming();
    refreshBudget();
    refreshGeneral();
    updateTabOrder();
    if (model_->updatesRevealAsks() != revealAsksTaken_) {
        revealAsksTaken_ = model_->updatesRevealAsks();
        revealing_ = true;
    }
    revealUpdateRows();
}

void SettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMargins();
}

// scrollToUpdateRows returns early while the view is hidden but leaves revealing_ set, so showing
// the view retries the reveal.
void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    revealUpdateRows();
}

// The base result is returned, so the resize events still reach the viewport and the column.
bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        updateMargins();
        revealUpdateRows();
    } else if (watched == column_ && event->type() == QEvent::Resize) {
        revealUpdateRows();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsView::revealUpdateRows() {
    // After the resize that asked for it has reached the scroll area too, which sets the scroll range.
    if (revealing_)
        postOnce(revealPosted_, &SettingsView::scrollToUpdateRows);
}

// revealing_ is not cleared here, so later resizes repeat the scroll until the user moves the bar.
// activate settles the layout so positions are current. Example with top 900, bottom 1000,
// viewport 400 and both paddings 20: min(1000 + 20 - 400, 900 - 20) gives 620, then clamped to the
// bar's range.
void SettingsView::scrollToUpdateRows() {
    if (!revealing_ || !updateRowsWidget_ || !isVisible())
        return;
    column_->layout()->activate();
    // The rows and what follows them in their section (its footer) down to the pane's bottom padding, as
    // far as the rows' top stays in view.
    const int top = updateRowsWidget_->mapTo(column_, QPoint(0, 0)).y();
    const int bottom = std::max(top + updateRowsWidget_->height(), general_->geometry().bottom() + 1);
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int wanted = std::min(bottom + bottomPadding - scroll_->viewport()->height(), top - topPadding);
    bar->setValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
}

void SettingsView::updateMargins() {
    // The margins follow the width the pane offers; a vertical scroll bar takes its room from the right
    // margin, so the column stays centred in the pane.
    const int left = sideMargin(width());
    // The scroll bar's width is read as the gap between pane and viewport widths: a pane 900 wide
    // with a side margin of 170 and a 15-pixel bar gets left 170 and right 155.
    const int scrollBar = std::max(0, width() - scroll_->viewport()->width());
    const int right = std::max(left - scrollBar, minimumMargin);
    const QMargins wanted(left, topPadding, right, bottomPadding);
    if (sections_->contentsMargins() != wanted)
        sections_->setContentsMargins(wanted);
}

// Activating first makes y() current for a section just shown; its top lands half the top padding
// below the viewport's top, and the scroll bar clamps a value past its range.
void SettingsView::scrollToSection(const QString& title) {
    column_->layout()->activate();
    if (FormSection* s = section(title))
        scroll_->verticalScrollBar()->setValue(s->y() - topPadding / 2);
}

// Only tab-focusable widgets visible within the column join the chain, in section and row order,
// so Tab skips a row's hidden controls such as an unused reset button.
void SettingsView::updateTabOrder() {
    std::vector<QWidget*> chain;
    for (FormSection* section : {crew_, timing_, budget_, general_}) {
        for (QWidget* row : section->card()->rows())
            for (QWidget* w : row->findChildren<QWidget*>())
                if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(column_))
                    chain.push_back(w);
    }
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// MARK: - Crew

void SettingsView::refreshCrew() {
    // The key holds the crew and, per pack, its id, name, theme and add-on flag; when none changed
    // the crew card is left as it is, with its focus and open pickers untouched.
    CrewKey key{model_->crew(), {}};
    for (const Pack& p : model_->packs())
        key.packs.push_back(p.id + '\n' + p.name + '\n' + p.theme + (p.addOn ? "\n+" : ""));
    if (crewBuilt_ == key)
        return;
    crewBuilt_ = std::move(key);

    // The focused name is read before clear hides the old rows, and looked up again once new rows
    // with the same names exist.
    const QString focused = focusedName(crew_);
    FormCard* card = crew_->card();
    card->clear();

    // The tiles fill a row without label; CrewCard subscribes to the model on its own and rebuilds
    // itself apart from this card.
    auto* cardRow = new FormRow();
    auto* tiles = new CrewCard(model_, art_, cardRow);
    tiles->setObjectName("crewCard");
    cardRow->fill(tiles);
    card->add(cardRow);

    auto* browseRow = new FormRow();
    auto* browse = new TextButton("Browse characters\u2026", WRType::jakarta(fontSize, QFont::Medium),
                                  WRColor::accent, "square.grid.2x2", browseRow);
    browse->setObjectName("browseCharacters");
    browse->setAccessibleName(browse->text());
    connect(browse, &QAbstractButton::clicked, this, [this] { model_->browse(); });
    browseRow->add(browse);
    card->add(browseRow);

    std::vector<std::string> shown;
    for (const std::string& theme : model_->crew().order) {
        if (std::ranges::find(shown, theme) != shown.end())
            continue; // a theme listed twice gets one row
        shown.push_back(theme);
        card->add(memberRow(theme));
    }
    // The add row appears only when some theme can be added, and the host row only with at least
    // two choices, since one leaves nothing to pick.
    if (const auto addable = model_->addableThemes(); !addable.empty())
        card->add(addRow(addable));
    if (const auto choices = model_->hostChoices(); choices.size() >= 2)
        card->add(hostRow(choices));

    restoreFocus(crew_, focused);
}

// A picker shows only when the current member's pack is among packs(theme); otherwise "Not
// available" takes its place. The picker lists offered(theme) and preselects the member's id; a
// choice sends that item's id to setMember. theme is captured by value, so the handler outlives
// the caller's string.
FormRow* SettingsView::memberRow(const std::string& theme) {
    const QString themeName = qs(model_->themeName(theme));
    auto* row = new FormRow(themeName);
    row->setObjectName("memberRow:" + qs(theme));

    const auto it = model_->crew().members.find(theme);
    const std::string member = it == model_->crew().members.end() ? std::string() : it->second;
    const auto packs = model_->packs(theme);
    const bool loaded = std::ranges::any_of(packs, [&](const Pack* p) { return p->id == member; });
    if (loaded) {
        auto* picker = new PopUpPicker(row);
        picker->setObjectName("memberPicker:" + qs(theme));
        picker->setAccessibleName(themeName);
        std::vector<std::pair<QString, QVariant>> items;
        for (const Pack* p : model_->offered(theme))
            items.emplace_back(qs(model_->pickerName(*p, theme)), qs(p->id));
        picker->setItems(items, qs(member));
        connect(picker, &QComboBox::activated, this, [this, picker, theme](int index) {
            model_->setMember(theme, picker->itemData(index).toString().toStdString());
        });
        row->add(picker);
    } else {
        auto* missing =
            plainLabel("Not available", WRType::jakarta(fontSize, QFont::Normal), WRColor::slate, row);
        missing->setObjectName("notAvailable:" + qs(theme));
        row->add(missing);
    }

    // The remove button is always present; when removal is not allowed it is disabled and its
    // tooltip explains why instead of naming the action.
    auto* remove = new SymbolButton("minus.circle", WRColor::slate, row);
    remove->setObjectName("removeMember:" + qs(theme));
    const QString title = qs(model_->removeTitle(theme));
    remove->setAccessibleName(title);
    remove->setEnabled(model_->canRemove());
    remove->setToolTip(model_->canRemove() ? plainToolTip(title) : QString(removeDisabledTip));
    connect(remove, &QAbstractButton::clicked, this, [this, theme] { model_->removeTheme(theme); });
    row->add(remove);
    return row;
}

FormRow* SettingsView::addRow(const std::vector<std::string>& themes) {
    auto* row = new FormRow("Add to your crew");
    row->setObjectName("addRow");
    // Each offered pack of each addable theme becomes an action in that theme's submenu; theme and
    // id are copied into the handler so they outlive the loop.
    auto* menu = new QMenu();
    for (const std::string& theme : themes) {
        QMenu* submenu = menu->addMenu(menuText(model_->themeName(theme)));
        for (const Pack* p : model_->offered(theme)) {
            QAction* action = submenu->addAction(menuText(SettingsModel::displayName(*p)));
            connect(action, &QAction::triggered, this,
                    [this, theme, id = p->id] { model_->addTheme(theme, id); });
        }
    }
    auto* button = new MenuButton("Choose", menu, row);
    button->setObjectName("addToCrew");
    button->setAccessibleName("Add to your crew");
    row->add(button);
    return row;
}

FormRow* SettingsView::hostRow(const std::vector<std::string>& choices) {
    auto* row = new FormRow("Host");
    row->setObjectName("hostRow");
    auto* picker = new PopUpPicker(row);
    picker->setObjectName("hostPicker");
    picker->setAccessibleName("Host");
    std::vector<std::pair<QString, QVariant>> items;
    for (const std::string& id : choices) {
        const Pack* p = model_->pack(id);
        // A host id without a pack in the model is shown by its id.
        items.emplace_back(qs(p ? p->name : id), qs(id));
    }
    picker->setItems(items, qs(model_->shownHost()));
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        model_->makeHost(picker->itemData(index).toString().toStdString());
    });
    row->add(picker);
    return row;
}

// MARK: - Timing

void SettingsView::refreshTiming() {
    // Rebuilds only when the list of fields differs from the last one built; each TimeSettingRow
    // refreshes its own texts from the model, so a changed time alone needs no rebuild here. The
    // footer shows only when a meal is among the fields, and the whole section hides when there
    // are none.
    auto fields = model_->timeFields();
    if (timingBuilt_ == fields)
        return;
    const QString focused = focusedName(timing_);
    timing_->card()->clear();
    bool meals = false;
    for (const TimingField& field : fields) {
        auto* row = new FormRow();
        row->setObjectName("timeRow:" + fieldKey(field));
        auto* time = new TimeSettingRow(model_, field, qs(model_->title(field)), row);
        time->stepper()->setObjectName("stepper:" + fieldKey(field));
        time->resetButton()->setObjectName("reset:" + fieldKey(field));
        row->fill(time);
        timing_->card()->add(row);
        meals = meals || isMeal(field);
    }
    timing_->setFooter(meals ? QString(timingFooter) : QString());
    timing_->setVisible(!fields.empty());
    timingBuilt_ = std::move(fields);
    restoreFocus(timing_, focused);
}

// MARK: - Budget

void SettingsView::buildBudget() {
    auto* row = new FormRow();
    // A segment's index picks from allVisitBudgets by position, so these labels have to stay in
    // that list's order; an index outside it is ignored.
    budgetPicker_ = new SegmentedPicker({"Calm 4", "Normal 8", "Chatty 12"}, row);
    budgetPicker_->setObjectName("budget");
    budgetPicker_->setAccessibleName(budget_->title());
    connect(budgetPicker_, &SegmentedPicker::chosen, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(allVisitBudgets.size()))
            model_->setBudget(allVisitBudgets[static_cast<std::size_t>(index)]);
    });
    row->fill(budgetPicker_);
    budget_->card()->add(row);
}

void SettingsView::refreshBudget() {
    // A budget missing from the list gives the list's size as index, one past the last segment.
    const auto it = std::ranges::find(allVisitBudgets, model_->settings().budget);
    budgetPicker_->setCurrent(static_cast<int>(it - allVisitBudgets.begin()));
}

// MARK: - General

void SettingsView::buildGeneral() {
    FormCard* card = general_->card();

    auto* birthday = new FormRow("Birthday");
    birthday->setObjectName("birthdayRow");
    birthday->setControlSpacing(6);
    monthPicker_ = new PopUpPicker(birthday);
    monthPicker_->setObjectName("birthdayMonth");
    monthPicker_->setAccessibleName("Month");
    // The first item, with an invalid value, stands for no month; months follow BirthdayControl's
    // order and are numbered from 1. The day picker's items come in refreshGeneral, as their count
    // depends on the month.
    std::vector<std::pair<QString, QVariant>> months{{"Month", QVariant()}};
    const QStringList& names = BirthdayControl::months();
    for (int i = 0; i < names.size(); ++i)
        months.emplace_back(names[i], i + 1);
    monthPicker_->setItems(months, QVariant());
    onChoice(
        monthPicker_, [this](int month) { model_->setBirthdayMonth(month); },
        [this] { model_->clearBirthdayMonth(); });
    dayPicker_ = new PopUpPicker(birthday);
    dayPicker_->setObjectName("birthdayDay");
    dayPicker_->setAccessibleName("Day");
    onChoice(
        dayPicker_, [this](int day) { model_->setBirthdayDay(day); }, [this] { model_->clearBirthdayDay(); });
    removeBirthday_ = new SymbolButton("xmark.circle.fill", WRColor::slate, birthday);
    removeBirthday_->setObjectName("removeBirthday");
    removeBirthday_->setAccessibleName("Remove birthday");
    removeBirthday_->setToolTip("Remove birthday");
    connect(removeBirthday_, &QAbstractButton::clicked, this, [this] { model_->clearBirthday(); });
    birthday->add(monthPicker_);
    birthday->add(dayPicker_);
    birthday->add(removeBirthday_);
    card->add(birthday);

    auto* login = new FormRow("Start at login");
    login->setObjectName("startAtLoginRow");
    startAtLogin_ = new WRSwitch(login);
    startAtLogin_->setObjectName("startAtLogin");
    startAtLogin_->setAccessibleName("Start at login");
    connect(startAtLogin_, &QAbstractButton::clicked, this, [this](bool on) { model_->setStartAtLogin(on); });
    login->add(startAtLogin_);
    card->add(login);

    calendarRow_ = new FormRow("Calendar");
    calendarRow_->setObjectName("calendarRow");
    calendarAllowed_ = new QWidget(calendarRow_);
    calendarAllowed_->setObjectName("calendarAllowed");
    calendarAllowed_->setAccessibleName("Allowed");
    auto* allowed = new QHBoxLayout(calendarAllowed_);
    allowed->setContentsMargins(0, 0, 0, 0);
    allowed->setSpacing(5);
    allowed->addWidget(new SymbolView("checkmark.circle.fill", WRColor::accent, 15, calendarAllowed_));
    allowed->addWidget(
        plainLabel("Allowed", WRType::jakarta(fontSize, QFont::Medium), WRColor::accent, calendarAllowed_));
    allowCalendar_ =
        new WRButton("Allow Calendar access", {WRButtonStyle::Kind::secondary, false, 28}, calendarRow_);
    allowCalendar_->setObjectName("allowCalendar");
    allowCalendar_->setAccessibleName(allowCalendar_->text());
    connect(allowCalendar_, &QAbstractButton::clicked, this, [this] {
        // The callback is copied and may be empty, in which case the click does nothing.
        if (auto request = model_->onRequestCalendar)
            request();
    });
    calendarRow_->add(calendarAllowed_);
    calendarRow_->add(allowCalendar_);
    card->add(calendarRow_);
}

void SettingsView::refreshGeneral() {
    const auto month = model_->birthdayMonth();
    const auto day = model_->birthdayDay();
    monthPicker_->select(month ? QVariant(*month) : QVariant());
    const int days = SettingsModel::dayCount(month);
    // Day items are rebuilt only when the month's day count changes, as from 31 to 30 when January
    // becomes April; otherwise the existing items stay and only the selection moves.
    if (days != dayPickerCount_) {
        std::vector<std::pair<QString, QVariant>> items{{"Day", QVariant()}};
        for (int d = 1; d <= days; ++d)
            items.emplace_back(QString::number(d), d);
        dayPicker_->setItems(items, QVariant());
        dayPickerCount_ = days;
    }
    dayPicker_->select(day ? QVariant(*day) : QVariant());
    removeBirthday_->setVisible(month || day);

    {
        // setChecked does not emit clicked, which the handler listens to; the blocker also
        // silences toggled and any other signal of the switch while the model's value is applied.
        const QSignalBlocker blocker(startAtLogin_);
        startAtLogin_->setChecked(model_->settings().startAtLogin);
    }

    // Visibility goes through the card so the dividers follow the calendar row.
    general_->card()->setRowVisible(calendarRow_, model_->offersCalendarAccess());
    calendarAllowed_->setVisible(model_->calendarAllowed());
    allowCalendar_->setVisible(!model_->calendarAllowed());

    refreshUpdateRows();
}

// Only a change of the model's updates replaces the rows: the old widget leaves the card and is
// deleted later, and the pointer is cleared so a reveal stops until new rows exist. Empty updates,
// no factory or a factory returning null leave no rows; new rows go at the end of the General card
// and get the name "updateRows" unless the factory named them.
void SettingsView::refreshUpdateRows() {
    const auto& updates = model_->updates();
    if (updates == updateRowsModel_)
        return;
    if (updateRowsWidget_) {
        general_->card()->remove(updateRowsWidget_);
        updateRowsWidget_ = nullptr;
    }
    updateRowsModel_ = updates;
    if (!updates || !updateRows_)
        return;
    updateRowsWidget_ = updateRows_(updates);
    if (!updateRowsWidget_)
        return;
    if (updateRowsWidget_->objectName().isEmpty())
        updateRowsWidget_->setObjectName("updateRows");
    general_->card()->add(updateRowsWidget_);
}

} // namespace wrenlings
