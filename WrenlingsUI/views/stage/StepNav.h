#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <memory>

#include "WrenlingsUI/views/kit/FocusRing.h"

#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/setup/OnboardingModel.h"
#endif

class QPainter;

namespace wrenlings {

// The capsule button of the bubbles and the setup: white on blue when prominent, dark on grey otherwise.
class PillButton : public QAbstractButton {
    Q_OBJECT
  public:
    PillButton(const QString& title, bool prominent, QWidget* parent = nullptr);

    static QFont font();
    static QSizeF size(const QString& title);
    // One pill, also drawn by the stage inside its bubble. A disabled pill shows at 45 %.
    static void paint(QPainter& painter, const QRectF& rect, const QString& title, bool prominent,
                      bool pressed, bool enabled = true);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    bool prominent;
};

// A quiet text button: muted, darker only while held down. Its ring surrounds the label as a pill would.
class QuietTextButton : public QAbstractButton, public FocusRing::Shaped {
    Q_OBJECT
  public:
    explicit QuietTextButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    FocusRing::Outline ringOutline() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
};

// A capsule as wide as it is given, for the final step's two choices.
class WideButton : public QAbstractButton {
    Q_OBJECT
  public:
    WideButton(const QString& title, bool prominent, std::optional<double> height = std::nullopt,
               QWidget* parent = nullptr);

    double buttonHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    bool prominent;
    std::optional<double> fixedHeight;
};

// Four dots, the current one a wide blue capsule; read as "Step N of 4".
class StepDots : public QWidget {
    Q_OBJECT
  public:
    explicit StepDots(int current, QWidget* parent = nullptr);

    void setCurrent(int current);
    int current() const { return currentDot; }
    // The dots' rectangles in the widget.
    std::vector<QRectF> dotRects() const;
    static QString label(int current);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    int currentDot;
};

// The row under a card: "Back" or "Skip setup" on the left, the dots in the middle, "Continue" on the right.
class StepNav : public QWidget {
    Q_OBJECT
  public:
    enum class Leading { back, skip };

    StepNav(std::shared_ptr<OnboardingModel> model, Leading leading, QWidget* parent = nullptr);

    // Reads the model again (the dot and whether Continue is enabled).
    void refresh();

    QAbstractButton* leadingButton() const { return leadingBtn; }
    PillButton* continueButton() const { return continueBtn; }
    StepDots* dots() const { return stepDots; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    std::shared_ptr<OnboardingModel> model;
    QuietTextButton* leadingBtn;
    PillButton* continueBtn;
    StepDots* stepDots;
};

} // namespace wrenlings
