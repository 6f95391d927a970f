/*
 * Builds the grouped form of the settings pane: a FormSection stacks a SettingsHeading, a FormCard
 * and an optional FormFooter, and the card holds rows, each with a one-pixel divider above it. The
 * card keeps rows_ and dividers_ as parallel vectors, index for index, and recomputes which
 * dividers show after each add, remove or visibility change made through it. Removed widgets are
 * hidden at once and deleted once control returns to the event loop.
 */
#include "FormSection.h"

#include "WrenlingsUI/views/kit/FormControls.h"
#include "SettingsRows.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace wrenlings {

// MARK: - FormRow

FormRow::FormRow(const QString& label, QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)), controls_(new QHBoxLayout()) {
    row_->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row_->setSpacing(controlSpacing);
    controls_->setSpacing(controlSpacing);
    setMinimumHeight(minimumHeight);
    // With a label the stretch sits between label and controls, pushing the controls to the
    // trailing edge; without one it follows the controls, which keeps them at the leading edge.
    if (!label.isEmpty()) {
        label_ = new QLabel(this);
        label_->setObjectName("label");
        label_->setTextFormat(Qt::PlainText);
        label_->setText(label);
        row_->addWidget(label_, 0, Qt::AlignVCenter);
        row_->addStretch(1);
        row_->addLayout(controls_);
    } else {
        row_->addLayout(controls_);
        row_->addStretch(1);
    }
}

void FormRow::add(QWidget* control) {
    controls_->addWidget(control, 0, Qt::AlignVCenter);
}

// A row without label holds controls_ then the stretch, so the last item is the stretch; the count
// check keeps a second call from taking controls_ itself. takeAt hands the item to the caller,
// hence the delete. The content then widens with the row through its stretch factor 1.
void FormRow::fill(QWidget* content) {
    // The trailing stretch of a row without label gives way to the content.
    if (!label_ && row_->count() > 1)
        delete row_->takeAt(row_->count() - 1);
    row_->setStretchFactor(controls_, 1);
    controls_->addWidget(content, 1);
}

void FormRow::setControlSpacing(int spacing) {
    controls_->setSpacing(spacing);
}

// MARK: - FormCard

FormCard::FormCard(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(1, 1, 1, 1);
    column_->setSpacing(0);
}

// Every row gets a divider, the first one too; updateDividers hides the divider of the first shown
// row so no line sits on the card's top edge.
void FormCard::add(QWidget* row) {
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, WRColor::hairline);
    divider->setPalette(palette);
    column_->addWidget(divider);
    column_->addWidget(row);
    // Shown now rather than on the next turn, so that a control of a row built again can take the focus.
    row->setVisible(true);
    rows_.push_back(row);
    dividers_.push_back(divider);
    updateDividers();
}

// The row and the divider at the same index go together, keeping both vectors aligned; a row not
// in this card is ignored.
void FormCard::remove(QWidget* row) {
    const auto it = std::find(rows_.begin(), rows_.end(), row);
    if (it == rows_.end())
        return;
    const auto index = static_cast<std::size_t>(it - rows_.begin());
    for (QWidget* w : {rows_[index], dividers_[index]}) {
        column_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    dividers_.erase(dividers_.begin() + static_cast<std::ptrdiff_t>(index));
    updateDividers();
}

void FormCard::clear() {
    for (QWidget* w : rows_) {
        column_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    for (QWidget* w : dividers_) {
        column_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    rows_.clear();
    dividers_.clear();
}

// Showing or hiding a row through the card keeps dividers right; a row hidden directly keeps its
// old divider state until the next add, remove or call here.
void FormCard::setRowVisible(QWidget* row, bool visible) {
    row->setVisible(visible);
    updateDividers();
}

// isHidden reads the row's own flag, not its parents', so this works before the card is shown.
// Rows shown, hidden, shown give dividers off, off, on.
void FormCard::updateDividers() {
    bool seen = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const bool shown = !rows_[i]->isHidden();
        dividers_[i]->setVisible(shown && seen);
        seen = seen || shown;
    }
}

void FormCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(WRColor::hairline, 1));
    p.setBrush(WRColor::paper);
    // The half-pixel inset centres the one-pixel pen on pixel lines so the border is drawn whole
    // inside the widget; column_'s one-pixel margins keep rows off it.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
}

// MARK: - FormFooter

FormFooter::FormFooter(const QString& text, std::string symbol, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)) {
    auto* row = new QHBoxLayout(this);
    // The same inset is given to the section heading, so footer text lines up with the heading's.
    row->setContentsMargins(inset, 0, 0, 0);
    row->setSpacing(6);
    const QFont font = WRType::jakarta(fontSize, QFont::Normal);
    // Top alignment keeps the symbol beside the first line when the text wraps.
    if (!symbol_.empty())
        row->addWidget(new SymbolView(symbol_, WRColor::slate, 13, this), 0, Qt::AlignTop);
    text_ = plainLabel(text, font, WRColor::slate, this);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text_, 1);
    setAccessibleName(text);
}

// MARK: - FormSection

FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title), column_(new QVBoxLayout(this)) {
    setObjectName("section:" + title);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    heading_ = new SettingsHeading(title, this);
    heading_->setContentsMargins(FormFooter::inset, 0, 0, 0);
    column_->addWidget(heading_);
    column_->addSpacing(headingSpacing);
    card_ = new FormCard(this);
    column_->addWidget(card_);
}

// An unchanged non-empty text and symbol keep the current footer. Any other call removes the old
// footer together with the spacing added just before it, which is why that spacing sits at index -
// 1, then adds fresh spacing and footer at the end; an empty text stops after removing.
void FormSection::setFooter(const QString& text, std::string symbol) {
    if (footer_) {
        if (!text.isEmpty() && footer_->textLabel()->text() == text && footer_->symbol() == symbol)
            return;
        const int index = column_->indexOf(footer_);
        delete column_->takeAt(index - 1); // its spacing
        column_->removeWidget(footer_);
        footer_->hide();
        footer_->deleteLater();
        footer_ = nullptr;
    }
    if (text.isEmpty())
        return;
    column_->addSpacing(footerSpacing);
    footer_ = new FormFooter(text, std::move(symbol), this);
    column_->addWidget(footer_);
}

} // namespace wrenlings
