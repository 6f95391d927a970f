#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace wrenlings {

// The content of the setup's speech card: the speaker "Roru", the guide's line and an optional note.
// The card keeps the height of the tallest of the `reserving` lines, so that it does not jump when the
// line changes between them. To assistive technology it is one element, offering "Skip" while `skip`
// is set.
class RoruSays : public QWidget {
    Q_OBJECT
  public:
    static constexpr double spacing = 6;
    static constexpr double lineSpacing = 1.5;
    static constexpr double noteLineSpacing = 2;
    static constexpr double notePadding = 1;

    explicit RoruSays(QWidget* parent = nullptr);

    void setContent(const QString& text, std::optional<QString> note, QStringList reserving);
    void setSkip(std::function<void()> skip);
    void setOpacity(double opacity);

    const QString& text() const { return lineText; }
    const std::optional<QString>& note() const { return noteText; }
    bool offersSkip() const { return static_cast<bool>(skipAction); }

    static QFont speakerFont();
    static QFont lineFont();
    static QFont noteFont();

    // Where the parts lie at a width: the speaker, the line's space (reserved lines included) and the note.
    struct Layout {
        QRectF speaker;
        QRectF line;
        QStringList lineLines;
        std::optional<QRectF> note;
        QStringList noteLines;
        double height = 0;
    };
    Layout layoutFor(double width) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  public slots:
    void accessibleAction(const QString& name);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void describe();

    QString lineText;
    std::optional<QString> noteText;
    QStringList reserved;
    std::function<void()> skipAction;
    double opacity = 1;
};

// The white speech bubble behind the setup card, with its tail pointing up at the guide and a soft shadow.
class CardBubble {
  public:
    static constexpr double cornerRadius = 20;
    static constexpr double tail = 9;
    static constexpr double shadowRadius = 14;
    static constexpr double shadowOffset = 6;
    static constexpr double shadowOpacity = 0.18;

    void paint(QPainter& painter, const QRectF& rect, double devicePixelRatio);

  private:
    QImage shadow;
    QSizeF shadowSize;
    double shadowDpr = 0;
};

} // namespace wrenlings
