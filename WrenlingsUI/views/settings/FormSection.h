#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace wrenlings {

class SettingsHeading;

// A row of the grouped form: an optional label at the leading edge, its controls at the trailing edge.
class FormRow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 8;
    static constexpr int minimumHeight = 44;
    static constexpr int controlSpacing = 8;

    // Without a label the controls start at the leading edge.
    explicit FormRow(const QString& label = {}, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // Adds a control after the ones already there.
    void add(QWidget* control);
    // Makes one control take the whole row.
    void fill(QWidget* content);
    void setControlSpacing(int spacing);

  private:
    QLabel* label_ = nullptr;
    QHBoxLayout* row_;
    QHBoxLayout* controls_;
};

// The rounded card of a section, its rows separated by hairlines. Hidden rows take no divider.
class FormCard : public QWidget {
    Q_OBJECT
  public:
    static constexpr double corner = 10;

    explicit FormCard(QWidget* parent = nullptr);

    void add(QWidget* row);
    // Removes one row; it is deleted once control returns to the event loop.
    void remove(QWidget* row);
    // Removes every row; they are deleted once control returns to the event loop.
    void clear();
    void setRowVisible(QWidget* row, bool visible);
    const std::vector<QWidget*>& rows() const { return rows_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void updateDividers();

    QVBoxLayout* column_;
    std::vector<QWidget*> rows_;
    std::vector<QWidget*> dividers_;
};

// The small print under a section: slate text, optionally after a symbol, inset from the leading edge.
class FormFooter : public QWidget {
    Q_OBJECT
  public:
    static constexpr int inset = 10;
    static constexpr double fontSize = 12;

    explicit FormFooter(const QString& text, std::string symbol = {}, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    const std::string& symbol() const { return symbol_; }

  private:
    QLabel* text_;
    std::string symbol_;
};

// A section of the grouped form: its heading, its card and an optional footer.
class FormSection : public QWidget {
    Q_OBJECT
  public:
    static constexpr int headingSpacing = 6;
    static constexpr int footerSpacing = 6;

    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    SettingsHeading* heading() const { return heading_; }
    FormCard* card() const { return card_; }
    FormFooter* footer() const { return footer_; }
    // Replaces the footer; an empty text removes it.
    void setFooter(const QString& text, std::string symbol = {});

  private:
    QString title_;
    QVBoxLayout* column_;
    SettingsHeading* heading_;
    FormCard* card_;
    FormFooter* footer_ = nullptr;
};

} // namespace wrenlings
