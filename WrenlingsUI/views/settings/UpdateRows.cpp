/*
 * Builds the updater's two rows as one widget and keeps them in step with an UpdatesModel. The
 * constructor lays out a switch row (title, wrapping status line, switch), a one-point divider and
 * a version row (version label, spinner, install and "Check now" buttons), then ties each control
 * to one model call. Subscribing and then calling refresh once fills the rows with the current
 * state before any change arrives. Each later change reruns refresh, which reads every model
 * getter and rewrites the labels, visibility and enabled states.
 */
#include "WrenlingsUI/views/settings/UpdateRows.h"

#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRSpinner.h"
#include "WrenlingsUI/views/kit/WRSwitch.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace wrenlings {

namespace {

// Plain text keeps model strings showing exactly as given, even if they contain markup characters;
// the colour goes in through the palette's WindowText role.
QLabel* plainLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

UpdateRows::UpdateRows(std::shared_ptr<UpdatesModel> updates, QWidget* parent)
    : QWidget(parent), updates_(std::move(updates)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The switch row: title and status line at the leading edge, the switch at the trailing edge.
    auto* switchRow = new QHBoxLayout();
    switchRow->setContentsMargins(12, 10, 12, 10);
    switchRow->setSpacing(spacing);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = plainLabel(WRType::jakarta(13, QFont::Normal), WRColor::ink, this);
    title_->setText(QString::fromUtf8(UpdatesModel::toggleTitle.data(), UpdatesModel::toggleTitle.size()));
    line_ = plainLabel(WRType::jakarta(12, QFont::Normal), WRColor::slate, this);
    line_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(line_);
    switchRow->addLayout(texts, 1);
    toggle_ = new WRSwitch(this);
    // The switch has no text of its own, so it borrows the row's title as its accessible name.
    toggle_->setAccessibleName(title_->text());
    switchRow->addWidget(toggle_, 0, Qt::AlignVCenter);
    column->addLayout(switchRow);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, WRColor::hairline);
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    // The version row: the running version, then spinner, install and "Check now".
    auto* versionRow = new QHBoxLayout();
    versionRow->setContentsMargins(12, 8, 12, 8);
    versionRow->setSpacing(spacing);
    version_ = plainLabel(WRType::jakarta(13, QFont::Normal), WRColor::ink, this);
    versionRow->addWidget(version_, 1);
    spinner_ = new WRSpinner(this);
    versionRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    install_ = new WRButton(QString(), {WRButtonStyle::Kind::primary, false, buttonHeight}, this);
    versionRow->addWidget(install_, 0, Qt::AlignVCenter);
    check_ = new WRButton("Check now", {WRButtonStyle::Kind::secondary, false, buttonHeight}, this);
    versionRow->addWidget(check_, 0, Qt::AlignVCenter);
    column->addLayout(versionRow);

    // clicked comes only from the user, never from setChecked, so refresh's syncing of the switch
    // does not call setAutomatic again.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { updates_->setAutomatic(on); });
    connect(install_, &QAbstractButton::clicked, this, [this] { updates_->install(); });
    connect(check_, &QAbstractButton::clicked, this, [this] { updates_->checkNow(); });

    subscription_ = updates_->subscribe([this] { refresh(); });
    refresh();
}

void UpdateRows::refresh() {
    {
        // Blocks the switch's signals for this scope only, so setting its state from the model
        // emits nothing.
        const QSignalBlocker blocker(toggle_);
        toggle_->setChecked(updates_->automatic());
    }
    line_->setText(QString::fromStdString(updates_->line()));
    version_->setText(QString::fromStdString(updates_->versionLabel()));
    spinner_->setVisible(updates_->isChecking());
    const auto installTitle = updates_->installTitle();
    // The install button shows only while the model offers a title. Its width follows that title,
    // so updateGeometry makes the layout measure it again.
    install_->setVisible(installTitle.has_value());
    if (installTitle) {
        install_->setText(QString::fromStdString(*installTitle));
        install_->updateGeometry();
    }
    // Tracks the same flag as the spinner: while a check runs, "Check now" is greyed out.
    check_->setEnabled(!updates_->isChecking());
}

} // namespace wrenlings
