#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

class QMenu;
class QButtonGroup;

namespace wrenlings {

// The controls of the grouped Settings form, drawn in the design's colours. Every one of them forwards
// only what the user did (a click, a step, a choice); setting a value from code never signals.

// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// A symbol drawn in a colour, as a picture beside a text.
class SymbolView : public QWidget {
    Q_OBJECT
  public:
    SymbolView(std::string symbol, const QColor& color, double side, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string symbol_;
    QColor color_;
    double side_;
};

// A borderless button showing only a symbol. Its name for assistive technology is set by its owner.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int side = 22;
    static constexpr double symbolSide = 16;

    SymbolButton(std::string symbol, const QColor& color, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {side, side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string symbol_;
    QColor color_;
};

// A borderless text button in a colour, with an optional symbol before its title.
class TextButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr double gap = 6;

    TextButton(const QString& title, const QFont& font, const QColor& color, std::string symbol = {},
               QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    double symbolSide() const;

    QColor color_;
    std::string symbol_;
};

// A pop-up picker: a rounded field with the current item and up/down chevrons, sized to its longest item.
// Only `activated` tells of a user's choice.
class PopUpPicker : public QComboBox {
    Q_OBJECT
  public:
    static constexpr int fieldHeight = 26;
    // The tallest its list opens; a longer list scrolls.
    static constexpr int listHeight = 260;

    explicit PopUpPicker(QWidget* parent = nullptr);

    // Replaces the items (title, data) and selects the one whose data equals `current` (none: no item),
    // without signalling.
    void setItems(const std::vector<std::pair<QString, QVariant>>& items, const QVariant& current);
    // Selects the item whose data equals `value` without signalling; no item when none has it.
    void select(const QVariant& value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void showPopup() override;

  protected:
    void paintEvent(QPaintEvent*) override;
};

// A button that looks like a pop-up picker and opens a menu under itself. The menu runs without a nested
// event loop, so an action may lead to this button being replaced.
class MenuButton : public QAbstractButton {
    Q_OBJECT
  public:
    MenuButton(const QString& title, QMenu* menu, QWidget* parent = nullptr);

    QMenu* menu() const { return menu_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QMenu* menu_;
};

// A segmented picker of exclusive, equally wide segments filling its width. `chosen` tells of a click.
class SegmentedPicker : public QWidget {
    Q_OBJECT
  public:
    static constexpr int pickerHeight = 30;

    explicit SegmentedPicker(const std::vector<QString>& titles, QWidget* parent = nullptr);

    int current() const;
    // Selects a segment without signalling; -1 selects none.
    void setCurrent(int index);
    QAbstractButton* segment(int index) const;
    int count() const;

    QSize sizeHint() const override;

  signals:
    void chosen(int index);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QButtonGroup* group_;
};

// A stepper: a small up and a small down arrow, stacked. `stepped` tells of +1 or -1 per click (held down,
// it repeats); the Up and Down keys step too. `title` names both arrows for assistive technology.
class Stepper : public QWidget {
    Q_OBJECT
  public:
    static constexpr int stepperWidth = 18;
    static constexpr int stepperHeight = 26;

    explicit Stepper(const QString& title, QWidget* parent = nullptr);

    QAbstractButton* upButton() const { return up_; }
    QAbstractButton* downButton() const { return down_; }
    QSize sizeHint() const override { return {stepperWidth, stepperHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    void stepped(int steps);

  protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QAbstractButton* up_;
    QAbstractButton* down_;
};

} // namespace wrenlings
