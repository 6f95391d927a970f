#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/views/kit/TextBlock.h"
#include "WrenlingsUI/views/stage/ArtStore.h"

#include "WrenlingsUI/models/setup/OnboardingModel.h"
#endif

class QAbstractButton;
class QVBoxLayout;

namespace wrenlings {

class CrewRow;
class FriendsRow;
class StepDots;
class StepNav;
class ThemeChip;
class TimingRow;
class WideButton;

// A rounded, lightly tinted box that holds the crew list and the timing questions.
class InsetBox : public QWidget {
    Q_OBJECT
  public:
    explicit InsetBox(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;
};

// A one-point rule between rows, starting `indent` from the left.
class RuleLine : public QWidget {
    Q_OBJECT
  public:
    RuleLine(double indent, QWidget* parent = nullptr);
    double indent() const { return leading; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    double leading;
};

// The part of the setup card under the guide's line, one kind per step. It reads the model again on
// `refresh`; the widgets in it call the model themselves.
class OnboardingSection : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
    // What Return presses when no control has the keyboard, and where the keyboard starts on a new card.
    virtual QAbstractButton* defaultButton() const = 0;
    // The step's buttons, last in the section: the card takes them out of the section and keeps them in
    // view under it, where the rest of the card scrolls on a short screen.
    virtual QWidget* pinned() const = 0;
    // Asks the owner to measure and place the card again.
    std::function<void()> onLayoutChange;
};

class HelloSection : public OnboardingSection {
    Q_OBJECT
  public:
    HelloSection(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art,
                 QWidget* parent = nullptr);
    void refresh() override;
    QAbstractButton* defaultButton() const override;
    QWidget* pinned() const override;
    FriendsRow* friendsRow() const { return friends; }
    StepNav* nav() const { return stepNav; }

  private:
    FriendsRow* friends = nullptr;
    StepNav* stepNav = nullptr;
};

class CrewSection : public OnboardingSection {
    Q_OBJECT
  public:
    CrewSection(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art,
                QWidget* parent = nullptr);
    void refresh() override;
    QAbstractButton* defaultButton() const override;
    QWidget* pinned() const override;
    // The open list's fade-in, driven by the owner's animation clock.
    void setListReveal(double opacity);
    // Whether the last refresh opened a list that was not open before.
    bool listOpened() const { return opened; }

    const std::vector<ThemeChip*>& chips() const { return themeChips; }
    const std::vector<CrewRow*>& rows() const { return crewRows; }
    const std::vector<RuleLine*>& rules() const { return ruleLines; }
    InsetBox* crewList() const { return list; }
    TextBlock* note() const { return noteBlock; }
    TextBlock* footer() const { return footerBlock; }
    StepNav* nav() const { return stepNav; }

  private:
    struct RowsKey {
        std::vector<std::string> themes;
        std::map<std::string, std::string> picks;
        std::optional<std::string> changing;
        friend bool operator==(const RowsKey&, const RowsKey&) = default;
    };
    void rebuildRows();

    std::shared_ptr<OnboardingModel> model;
    std::shared_ptr<ArtStore> art;
    std::vector<ThemeChip*> themeChips;
    std::vector<std::string> chipThemes;
    InsetBox* list = nullptr;
    QVBoxLayout* listLayout = nullptr;
    std::vector<CrewRow*> crewRows;
    std::vector<RuleLine*> ruleLines;
    std::optional<RowsKey> shownRows;
    bool opened = false;
    TextBlock* noteBlock = nullptr;
    TextBlock* footerBlock = nullptr;
    StepNav* stepNav = nullptr;
};

class TimingSection : public OnboardingSection {
    Q_OBJECT
  public:
    TimingSection(std::shared_ptr<OnboardingModel> model, QWidget* parent = nullptr);
    void refresh() override;
    QAbstractButton* defaultButton() const override;
    QWidget* pinned() const override;

    const std::vector<TimingRow*>& rows() const { return timingRows; }
    const std::vector<RuleLine*>& rules() const { return ruleLines; }
    InsetBox* box() const { return questions; }
    StepNav* nav() const { return stepNav; }

  private:
    std::shared_ptr<OnboardingModel> model;
    InsetBox* questions = nullptr;
    std::vector<TimingRow*> timingRows;
    std::vector<RuleLine*> ruleLines;
    StepNav* stepNav = nullptr;
};

class YoureSetSection : public OnboardingSection {
    Q_OBJECT
  public:
    YoureSetSection(std::shared_ptr<OnboardingModel> model, QWidget* parent = nullptr);
    void refresh() override;
    QAbstractButton* defaultButton() const override;
    QWidget* pinned() const override;

    const std::vector<WideButton*>& buttons() const { return wideButtons; }
    StepDots* dots() const { return stepDots; }

  private:
    std::shared_ptr<OnboardingModel> model;
    std::vector<WideButton*> wideButtons;
    std::vector<OnboardingModel::SetButton::Action> actions;
    StepDots* stepDots = nullptr;
    QWidget* choices = nullptr;
};

} // namespace wrenlings
