#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/views/kit/AnimatedValue.h"
#include "WrenlingsUI/views/kit/TextBlock.h"

#include "WrenlingsUI/models/setup/OnboardingModel.h"
#endif

namespace wrenlings {

// A round grey button with a small symbol ("minus", "plus").
class StepButton : public QAbstractButton {
    Q_OBJECT
  public:
    StepButton(const char* symbol, const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    const char* symbol;
};

// Earlier, the time, later: half-hour steps of a time answer.
class TimeStepper : public QWidget {
    Q_OBJECT
  public:
    static constexpr double labelMinWidth = 62;

    // `title` names the row, so that each button says which time it moves ("Bedtime earlier").
    TimeStepper(const QString& title, std::function<void()> minus, std::function<void()> plus,
                QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const;
    StepButton* minusButton() const { return minusBtn; }
    StepButton* plusButton() const { return plusBtn; }
    TextBlock* labelText() const { return labelBlock; }

  private:
    StepButton* minusBtn;
    StepButton* plusBtn;
    TextBlock* labelBlock;
};

// A blue text on a soft blue capsule; muted while it stands for a choice not made yet.
class MenuLabelButton : public QAbstractButton {
    Q_OBJECT
  public:
    MenuLabelButton(const QString& text, bool placeholder, QWidget* parent = nullptr);
    void setLabel(const QString& text, bool placeholder);
    bool isPlaceholder() const { return placeholder; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool placeholder;
};

// Month and day choices of the birthday, with a remove button once either is chosen. Each button opens its
// choices as a compact grid inside the card, in the row under the control (`grids`), where it covers
// nothing: a choice, the button again or Escape closes it.
class BirthdayControl : public QWidget {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void(int)> setMonth;
        std::function<void(int)> setDay;
        std::function<void()> clear;
    };
    enum class Grid { none, month, day };

    BirthdayControl(Actions actions, QWidget* parent = nullptr);

    // The short month names of the user's locale, read once.
    static const QStringList& months();
    // The days the day grid offers for a chosen month (31 without one).
    static int dayCount(std::optional<int> month);

    void setValue(std::optional<int> month, std::optional<int> day);
    MenuLabelButton* monthButton() const { return monthBtn; }
    MenuLabelButton* dayButton() const { return dayBtn; }
    QAbstractButton* removeButton() const { return removeBtn; }
    // Where the grids show: the owner lays it out under the control, as wide as the row.
    QWidget* grids() const { return gridArea; }
    QWidget* monthGrid() const { return monthGridPtr; }
    QWidget* dayGrid() const { return dayGridPtr; }
    Grid openGrid() const { return shownGrid; }
    // Opens one grid (closing the other) or none; the keyboard follows into an opened grid when it was on
    // the control, and back to its button when the grid closes.
    void setOpenGrid(Grid grid);
    // Called after a grid opened or closed: the card measures itself again.
    std::function<void()> onGridChange;
    // The choices of each grid, in order; triggering one chooses it.
    const QList<QAction*>& monthChoices() const { return monthActions; }
    const QList<QAction*>& dayChoices() const { return dayActions; }
    // How many choices a row of each grid holds.
    static constexpr int monthColumns = 4;
    static constexpr int dayColumns = 7;

  private:
    void rebuildDayGrid();

    Actions actions;
    std::optional<int> month;
    std::optional<int> day;
    Grid shownGrid = Grid::none;
    MenuLabelButton* monthBtn;
    MenuLabelButton* dayBtn;
    QAbstractButton* removeBtn;
    QWidget* gridArea;
    QWidget* monthGridPtr = nullptr;
    QWidget* dayGridPtr = nullptr;
    QList<QAction*> monthActions;
    QList<QAction*> dayActions;
};

// A small blue switch whose knob slides.
class BlueSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit BlueSwitch(bool on, QWidget* parent = nullptr);

    void setOn(bool on);
    void setReduceMotion(bool reduce) { reduceMotion = reduce; }
    void setTimeSource(TimeSource source);
    void advanceAnimations();
    bool isAnimating() const { return frameTimer.isActive(); }
    // 0 off, 1 on, in between while sliding.
    double knobPosition() const;

    QSize sizeHint() const override { return {32, 19}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  public slots:
    void accessibleAction(const QString& name);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    double now() const;
    void describe();

    AnimatedValue knob;
    bool reduceMotion = false;
    TimeSource timeSource;
    QElapsedTimer elapsed;
    QTimer frameTimer;
};

// One timing question: its title, whom it is for, and its control.
class TimingRow : public QWidget {
    Q_OBJECT
  public:
    TimingRow(std::shared_ptr<OnboardingModel> model, OnboardingModel::TimingField field,
              QWidget* parent = nullptr);

    static QString title(const OnboardingModel& model, const OnboardingModel::TimingField& field);
    static std::optional<QString> note(const OnboardingModel& model,
                                       const OnboardingModel::TimingField& field);

    // Reads the model again.
    void refresh();

    const OnboardingModel::TimingField& field() const { return timingField; }
    TextBlock* titleText() const { return titleBlock; }
    TextBlock* noteText() const { return noteBlock; }
    TimeStepper* stepper() const { return timeStepper; }
    BirthdayControl* birthday() const { return birthdayControl; }
    BlueSwitch* loginSwitch() const { return blueSwitch; }
    MenuLabelButton* allowButton() const { return allowBtn; }
    QWidget* allowedMark() const { return allowed; }

  private:
    std::shared_ptr<OnboardingModel> model;
    OnboardingModel::TimingField timingField;
    TextBlock* titleBlock = nullptr;
    TextBlock* noteBlock = nullptr;
    TimeStepper* timeStepper = nullptr;
    BirthdayControl* birthdayControl = nullptr;
    BlueSwitch* blueSwitch = nullptr;
    MenuLabelButton* allowBtn = nullptr;
    QWidget* allowed = nullptr;
};

} // namespace wrenlings
