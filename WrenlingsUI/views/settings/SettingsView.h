#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

#ifndef Q_MOC_RUN
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#endif

namespace wrenlings {

class ArtStore;
class FormRow;
class FormSection;
class PopUpPicker;
class SegmentedPicker;
class SymbolButton;
class UpdatesModel;
class WRButton;
class WRSwitch;

// Makes the update rows for the updater's model; the Settings pane adds them at the end of its General
// section while its model holds an updates model.
using UpdateRowsFactory = std::function<QWidget*(std::shared_ptr<UpdatesModel>)>;

// The Settings pane: one scrolling, grouped form in a centred column on paper, with the sections "Crew",
// "Timing", "Repeating reminders a day" and "General". It only draws the model and turns every control into
// one model call; it brings itself up to date on the next turn of the event loop after each model change.
class SettingsView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int columnWidth = 600;
    static constexpr int minimumMargin = 12;
    static constexpr int topPadding = 24;
    static constexpr int bottomPadding = 32;
    static constexpr int sectionSpacing = 24;
    static constexpr double fontSize = 13;

    static constexpr const char* crewFooter =
        "The host says good morning and welcome back, and peeks out when you hover the notch.";
    static constexpr const char* timingFooter =
        "A meal comes within an hour either side of the time you set.";
    static constexpr const char* budgetFooter = "Timed moments like lunch and bedtime come once each.";
    static constexpr const char* removeDisabledTip = "The crew needs at least one character";

    SettingsView(std::shared_ptr<SettingsModel> model, std::shared_ptr<ArtStore> art,
                 UpdateRowsFactory updateRows = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    // What the Browse window needs to make the pane for a model.
    static std::function<QWidget*(std::shared_ptr<SettingsModel>)> paneFactory(std::shared_ptr<ArtStore> art,
                                                                               UpdateRowsFactory updateRows);

    // The horizontal margin of the column for the width the pane offers: centres 600 points, at least 12.
    static int sideMargin(int width);

    const std::shared_ptr<SettingsModel>& model() const { return model_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The scrolled column that holds the sections.
    QWidget* column() const { return column_; }
    FormSection* section(const QString& title) const;

    // Brings every row up to date now (it also happens by itself after each change of the model).
    void refresh();
    // Scrolls the section with the title to the top of the pane.
    void scrollToSection(const QString& title);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Runs `body` on the next turn of the event loop, once however often it is asked before then.
    void postOnce(bool& posted, void (SettingsView::*body)());
    void scheduleRefresh();
    void updateMargins();

    void buildBudget();
    void buildGeneral();
    void refreshCrew();
    void refreshTiming();
    void refreshBudget();
    void refreshGeneral();
    void refreshUpdateRows();
    // Brings the update rows into view while the model's ask to reveal them holds, on the next turn of the
    // event loop.
    void revealUpdateRows();
    void scrollToUpdateRows();
    void updateTabOrder();
    FormRow* memberRow(const std::string& theme);
    FormRow* addRow(const std::vector<std::string>& themes);
    FormRow* hostRow(const std::vector<std::string>& choices);

    std::shared_ptr<SettingsModel> model_;
    std::shared_ptr<ArtStore> art_;
    UpdateRowsFactory updateRows_;
    Subscription subscription_;
    bool refreshPosted_ = false;

    QScrollArea* scroll_;
    QWidget* column_;
    QVBoxLayout* sections_;
    FormSection* crew_;
    FormSection* timing_;
    FormSection* budget_;
    FormSection* general_;

    // What the crew and timing sections were built for; they are built again only when it changes.
    struct CrewKey {
        Crew crew;
        std::vector<std::string> packs;
        friend bool operator==(const CrewKey&, const CrewKey&) = default;
    };
    std::optional<CrewKey> crewBuilt_;
    std::optional<std::vector<SettingsModel::TimingField>> timingBuilt_;

    SegmentedPicker* budgetPicker_ = nullptr;
    PopUpPicker* monthPicker_ = nullptr;
    PopUpPicker* dayPicker_ = nullptr;
    int dayPickerCount_ = 0;
    SymbolButton* removeBirthday_ = nullptr;
    WRSwitch* startAtLogin_ = nullptr;
    FormRow* calendarRow_ = nullptr;
    QWidget* calendarAllowed_ = nullptr;
    WRButton* allowCalendar_ = nullptr;
    QWidget* updateRowsWidget_ = nullptr;
    std::shared_ptr<UpdatesModel> updateRowsModel_;
    // The model's asks to reveal the update rows that were taken, and whether the last one holds: the rows
    // are kept in view as the window settles and the rows change, until the user scrolls.
    int revealAsksTaken_ = 0;
    bool revealing_ = false;
    bool revealPosted_ = false;
};

} // namespace wrenlings
