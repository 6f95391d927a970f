/*
 * Builds the onboarding step panels (greeting, crew choice, timing questions and final step), each
 * a vertical column ending in the widget it reports as pinned. Every section reads a shared
 * OnboardingModel, and its buttons call back into the model through weak pointers, so a click
 * after the model is gone does nothing. refresh() copies the model's current state into widgets
 * that already exist; only the crew section rebuilds widgets, and only when its selected themes,
 * picks or open change list differ from what it last showed. InsetBox draws the rounded card and
 * RuleLine the separators used inside these columns.
 */
#include "OnboardingSections.h"

#include "CrewWidgets.h"
#include "TimingWidgets.h"
#include "WrenlingsUI/views/kit/FlowLayout.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/stage/StepNav.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace wrenlings {

namespace {

// Corner radius, in points, of every InsetBox card.
constexpr double insetRadius = 14;

} // namespace

// MARK: InsetBox, RuleLine

InsetBox::InsetBox(QWidget* parent) : QWidget(parent) {
    // Translucent so the area outside the rounded corners shows the parent rather than a filled
    // square.
    setAttribute(Qt::WA_TranslucentBackground);
}

void InsetBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::inset);
    p.drawRoundedRect(QRectF(rect()), insetRadius, insetRadius);
}

RuleLine::RuleLine(double indent, QWidget* parent) : QWidget(parent), leading(indent) {
    // One pixel tall and as wide as the layout gives; clicks pass through to whatever lies
    // beneath.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RuleLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The line starts `leading` points in; the clamp makes a widget narrower than its indent (say
    // 40 wide with indent 50) draw nothing instead of a negative rectangle.
    p.fillRect(QRectF(leading, 0, std::max(0.0, width() - leading), 1), Palette::rule);
}

// MARK: Hello

HelloSection::HelloSection(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art,
                           QWidget* parent)
    : OnboardingSection(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(12);
    const auto friendPacks = model->friends();
    // Without friends no row is added and the step nav is the column's only widget.
    if (!friendPacks.empty()) {
        friends = new FriendsRow(friendPacks, art, this);
        column->addWidget(friends, 0, Qt::AlignHCenter);
    }
    // Hello leads with skip; the other sections lead with back.
    stepNav = new StepNav(model, StepNav::Leading::skip, this);
    column->addWidget(stepNav);
}

QAbstractButton* HelloSection::defaultButton() const {
    return stepNav->continueButton();
}

QWidget* HelloSection::pinned() const {
    return stepNav;
}

void HelloSection::refresh() {
    stepNav->refresh();
}

// MARK: Crew

CrewSection::CrewSection(std::shared_ptr<OnboardingModel> m, std::shared_ptr<ArtStore> store, QWidget* parent)
    : OnboardingSection(parent), model(std::move(m)), art(std::move(store)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    auto* chipBox = new QWidget(this);
    QSizePolicy chipPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    chipPolicy.setHeightForWidth(true);
    chipBox->setSizePolicy(chipPolicy);
    auto* flow = new FlowLayout(4, 4, true, chipBox);
    std::weak_ptr<OnboardingModel> weak = model;
    // Kept so refresh() can match themeChips[i] to its theme by index; both vectors are filled in
    // this same order.
    chipThemes = model->chipThemes();
    for (const std::string& theme : chipThemes) {
        // Chips start off and unlocked; the refresh() at the end of the constructor sets their
        // real state.
        auto* chip = new ThemeChip(QString::fromStdString(model->themeName(theme)), false, false, chipBox);
        connect(chip, &QAbstractButton::clicked, this, [weak, theme] {
            if (auto mm = weak.lock())
                mm->toggle(theme);
        });
        flow->addWidget(chip);
        themeChips.push_back(chip);
    }
    column->addWidget(chipBox);

    list = new InsetBox(this);
    listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(12, 2, 12, 2);
    listLayout->setSpacing(0);
    column->addWidget(list);

    noteBlock = new TextBlock({}, TextBlock::style(10.5, QFont::Medium, Palette::muted), this);
    column->addWidget(noteBlock);
    footerBlock = new TextBlock(
        {}, TextBlock::style(11.5, QFont::Medium, Palette::muted, Qt::AlignHCenter, 3, 28), this);
    column->addWidget(footerBlock);
    stepNav = new StepNav(model, StepNav::Leading::back, this);
    column->addWidget(stepNav);
    // Brings chips, rows, note and footer in line with the model before the section is first
    // shown.
    refresh();
}

// Old rows and rules are deleted outright, not reused, so each rebuild starts from an empty card.
void CrewSection::rebuildRows() {
    for (auto* row : crewRows)
        delete row;
    for (auto* rule : ruleLines)
        delete rule;
    crewRows.clear();
    ruleLines.clear();
    const auto& themes = model->selectedThemes();
    // A widget added to a shown layout is shown only on the next event; until then the layout counts it
    // as empty, and the card would be measured without it. The new rows are shown at once.
    for (std::size_t i = 0; i < themes.size(); ++i) {
        // The section itself is the badge layer, so the host badge can reach past the card's edge;
        // it contains `list`, which contains the row.
        auto* row = new CrewRow(model, art, themes[i], list, this);
        listLayout->addWidget(row);
        row->show();
        crewRows.push_back(row);
        // Rules go only between neighbours: three themes give row, rule, row, rule, row, each rule
        // indented 50.
        if (i + 1 < themes.size()) {
            auto* rule = new RuleLine(50, list);
            listLayout->addWidget(rule);
            rule->show();
            ruleLines.push_back(rule);
        }
    }
    // With no theme selected the whole card is hidden.
    list->setVisible(!themes.empty());
}

void CrewSection::setListReveal(double opacity) {
    // Rows without an open change list are skipped.
    for (auto* row : crewRows) {
        if (row->changeList())
            row->changeList()->setReveal(opacity);
    }
}

QAbstractButton* CrewSection::defaultButton() const {
    return stepNav->continueButton();
}

QWidget* CrewSection::pinned() const {
    return stepNav;
}

void CrewSection::refresh() {
    for (std::size_t i = 0; i < themeChips.size(); ++i) {
        const std::string& t = chipThemes[i];
        // A chip is on when its theme is among the selected ones; its lock comes straight from the
        // model.
        const bool on = std::ranges::find(model->selectedThemes(), t) != model->selectedThemes().end();
        themeChips[i]->setState(on, model->chipLocked(t));
    }
    const RowsKey key{model->selectedThemes(), model->picks(), model->changingTheme()};
    // Reset on every call so `opened` marks only the refresh in which a change list opened.
    opened = false;
    if (key != shownRows) {
        // True when a list is now open and either nothing was shown before or a different list (or
        // none) was open: opening a theme's list gives true, while a pick changing with the same
        // list still open gives false.
        opened = key.changing && (!shownRows || shownRows->changing != key.changing);
        shownRows = key;
        rebuildRows();
    }

    noteBlock->setVisible(model->showsNote());
    noteBlock->setText(QString::fromStdString(model->noteText()));
    auto noteStyle = noteBlock->style();
    // The note turns semibold once an add-on is tapped, and blue then or while waiting on a link;
    // otherwise medium and muted.
    noteStyle.font = WRType::jakarta(10.5, model->addOnTapped() ? QFont::DemiBold : QFont::Medium);
    noteStyle.color = model->addOnTapped() || model->waitingLink() ? Palette::blue : Palette::muted;
    noteBlock->setStyle(noteStyle);

    const auto hint = model->crewHint();
    // A hint replaces the footer text and shows in blue; otherwise the footer is body-coloured
    // while a pack is hovered and muted the rest of the time.
    footerBlock->setText(QString::fromStdString(hint ? *hint : model->crewFooter()));
    auto footerStyle = footerBlock->style();
    footerStyle.color = hint ? Palette::blue : model->hoveredPack() ? Palette::body : Palette::muted;
    footerBlock->setStyle(footerStyle);
    stepNav->refresh();
}

// MARK: Timing

TimingSection::TimingSection(std::shared_ptr<OnboardingModel> m, QWidget* parent)
    : OnboardingSection(parent), model(std::move(m)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    questions = new InsetBox(this);
    auto* rows = new QVBoxLayout(questions);
    rows->setContentsMargins(12, 2, 12, 2);
    rows->setSpacing(0);
    const auto fields = model->timingFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto* row = new TimingRow(model, fields[i], questions);
        if (row->birthday()) {
            // Forwarded so the owner can re-measure when the birthday grid changes size; nothing
            // happens if no handler is set.
            row->birthday()->onGridChange = [this] {
                if (onLayoutChange)
                    onLayoutChange();
            };
        }
        rows->addWidget(row);
        timingRows.push_back(row);
        if (i + 1 < fields.size()) {
            // Unlike the crew rules, these run the full width of the card.
            auto* rule = new RuleLine(0, questions);
            rows->addWidget(rule);
            ruleLines.push_back(rule);
        }
    }
    // Unlike the crew list, the questions keep their own width.
    questions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(questions, 0, Qt::AlignHCenter);
    stepNav = new StepNav(model, StepNav::Leading::back, this);
    column->addWidget(stepNav);
}

QAbstractButton* TimingSection::defaultButton() const {
    return stepNav->continueButton();
}

QWidget* TimingSection::pinned() const {
    return stepNav;
}

void TimingSection::refresh() {
    for (auto* row : timingRows)
        row->refresh();
    stepNav->refresh();
}

// MARK: Final step

YoureSetSection::YoureSetSection(std::shared_ptr<OnboardingModel> m, QWidget* parent)
    : OnboardingSection(parent), model(std::move(m)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The two choices and the dots are the step's buttons, kept in view as one.
    choices = new QWidget(this);
    outer->addWidget(choices);
    auto* column = new QVBoxLayout(choices);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    std::weak_ptr<OnboardingModel> weak = model;
    for (const auto& b : model->setButtons()) {
        auto* button = new WideButton(QString::fromStdString(b.title), b.prominent, 34, choices);
        // Copied so each lambda keeps its own action rather than referring to the loop's element.
        const auto action = b.action;
        connect(button, &QAbstractButton::clicked, this, [weak, action] {
            if (auto mm = weak.lock())
                mm->press(action);
        });
        // Equal shares of the row, whatever the titles.
        row->addWidget(button, 1);
        wideButtons.push_back(button);
        // Parallel to wideButtons, entry for entry; defaultButton() looks up the finish action
        // here.
        actions.push_back(action);
    }
    column->addLayout(row);
    auto* dotsRow = new QVBoxLayout;
    dotsRow->setContentsMargins(0, 2, 0, 0);
    stepDots = new StepDots(OnboardingModel::number(model->step()), choices);
    dotsRow->addWidget(stepDots, 0, Qt::AlignHCenter);
    column->addLayout(dotsRow);
    refresh();
}

// The default is whichever button finishes setup; null when the model offers none.
QAbstractButton* YoureSetSection::defaultButton() const {
    for (std::size_t i = 0; i < wideButtons.size() && i < actions.size(); ++i)
        if (actions[i] == OnboardingModel::SetButton::Action::finish)
            return wideButtons[i];
    return nullptr;
}

QWidget* YoureSetSection::pinned() const {
    return choices;
}

void YoureSetSection::refresh() {
    const auto buttons = model->setButtons();
    // Buttons are matched to the model's current list by index, up to the shorter of the two; only
    // their enabled state changes, never their titles or count.
    for (std::size_t i = 0; i < wideButtons.size() && i < buttons.size(); ++i)
        wideButtons[i]->setEnabled(buttons[i].enabled);
    // The dots follow the model's step, shown by its number.
    stepDots->setCurrent(OnboardingModel::number(model->step()));
}

} // namespace wrenlings
