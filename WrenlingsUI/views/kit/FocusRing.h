#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

namespace wrenlings {

// The kit's keyboard-focus ring: a band in the accent colour just outside a control's outline, shown while
// the control holds the keyboard focus. An overlay on the control's parent draws it, so the ring is never cut
// off at the control's own edges and no control has to leave room for it.
class FocusRing : public QWidget {
    Q_OBJECT
  public:
    static constexpr double gap = 1;
    static constexpr double lineWidth = 3;
    static constexpr double opacity = 0.5;
    // How far the ring reaches beyond the outline it follows.
    static constexpr double reach = gap + lineWidth;

    // The outline a ring follows, in the control's coordinates.
    struct Outline {
        QRectF rect;
        double radius = 0;
    };
    using OutlineOf = std::function<Outline(const QWidget& control)>;

    // A control whose ring follows an outline of its own instead of its frame.
    class Shaped {
      public:
        virtual ~Shaped() = default;
        // In the control's coordinates.
        virtual Outline ringOutline() const = 0;
    };
    // The outline of a bare label's ring: a capsule `padding` above and below the label's text, whose
    // straight part spans the whole text, as a pill's does, so that its round ends clear the first and last
    // letters.
    static Outline aroundLabel(const QRectF& text, double padding);

    // Rings `control` whenever it has the keyboard focus, along the outline `outline` answers at that
    // moment. The ring goes with the control.
    static FocusRing* attach(QWidget* control, OutlineOf outline);
    // Rings the whole control, with corners of `radius`.
    static FocusRing* attach(QWidget* control, double radius);
    // The ring attached to `control`, if any.
    static FocusRing* of(const QWidget* control);

    // The one painter of every focus ring: the band around `outline` (a rectangle with corners of `radius`).
    static void paint(QPainter& painter, const QRectF& outline, double radius);

    ~FocusRing() override;

    QWidget* control() const { return control_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

  private:
    FocusRing(QWidget* control, OutlineOf outline);
    void follow();

    QPointer<QWidget> control_;
    OutlineOf outline_;
};

} // namespace wrenlings
