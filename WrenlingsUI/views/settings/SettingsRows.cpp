/*
 * Builds two parts of the settings pane: SettingsHeading, a plain-text label exposed to assistive
 * technology as a heading, and TimeSettingRow, which shows one timing field of a SettingsModel.
 * The row sends its reset clicks and stepper steps straight to the model's useDefault and nudge
 * and never edits its own labels in reply; it subscribes to the model and refresh then rereads the
 * caption, reset title, default state and time. caption is static so the text can be computed from
 * a model and field alone.
 */
#include "SettingsRows.h"

#include "WrenlingsUI/views/kit/FormControls.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include "WrenlingsUI/models/shell/ClockFormat.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace wrenlings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// MARK: - SettingsHeading

SettingsHeading::SettingsHeading(const QString& title, QWidget* parent) : QLabel(parent) {
    // Plain text shows a title with markup characters as written.
    setTextFormat(Qt::PlainText);
    setText(title);
    setAccessibleName(title);
    WidgetAccessible::describe(this, WidgetAccessible::Description::withRole(QAccessible::Heading));
    setFont(WRType::jakarta(fontSize, QFont::DemiBold));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, WRColor::slate);
    setPalette(p);
}

// MARK: - TimeSettingRow

TimeSettingRow::TimeSettingRow(std::shared_ptr<SettingsModel> model, SettingsModel::TimingField field,
                               const QString& title, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), field_(std::move(field)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);

    // Title over caption on the leading side; the stretch pushes the reset control, the time and
    // the stepper to the trailing edge.
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    caption_ = plainLabel({}, WRType::jakarta(12, QFont::Normal), WRColor::slate, this);
    texts->addWidget(title_);
    texts->addWidget(caption_);
    row->addLayout(texts);
    row->addStretch(1);

    // The reset button and the Default label share one slot and refresh shows only one; the button
    // has no text until refresh gives it the model's title.
    reset_ = new TextButton({}, WRType::jakarta(12, QFont::Medium), WRColor::accent, {}, this);
    default_ = plainLabel("Default", WRType::jakarta(12, QFont::Normal), WRColor::slate, this);
    row->addWidget(reset_, 0, Qt::AlignVCenter);
    row->addWidget(default_, 0, Qt::AlignVCenter);

    time_ = plainLabel({}, WRType::jakarta(13, QFont::DemiBold), WRColor::ink, this);
    // A fixed minimum width keeps the stepper from shifting as time texts of different lengths
    // come and go.
    time_->setMinimumWidth(timeWidth);
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(time_, 0, Qt::AlignVCenter);

    stepper_ = new Stepper(title, this);
    // Each arrow says which time it moves, as the setup's buttons do.
    stepper_->upButton()->setAccessibleName(title + " later");
    stepper_->downButton()->setAccessibleName(title + " earlier");
    row->addWidget(stepper_, 0, Qt::AlignVCenter);

    connect(reset_, &QAbstractButton::clicked, this, [this] { model_->useDefault(field_); });
    connect(stepper_, &Stepper::stepped, this, [this](int steps) { model_->nudge(field_, steps); });
    // Any property at all triggers a refresh; refresh rereads everything, so an unrelated change
    // only repeats the same texts.
    subscription_ = model_->subscribe([this](SettingsProperty) { refresh(); });
    refresh();
}

// Bedtime always has a caption, prefixed "for <owner>, " when the model names an owner. A meal
// joins owner text and window with a comma, or shows either alone; with neither it returns an
// empty but present string, so the caption stays visible though blank. Other kinds return none and
// the caption hides.
std::optional<std::string> TimeSettingRow::caption(const SettingsModel& model,
                                                   const SettingsModel::TimingField& field) {
    using Kind = SettingsModel::TimingField::Kind;
    const Pack* owner = model.owner(field);
    const std::optional<std::string> ownerText =
        owner ? std::optional<std::string>("for " + owner->name) : std::nullopt;
    switch (field.kind()) {
    case Kind::bedtime:
        return ownerText ? *ownerText + ", wind down starts an hour before"
                         : "Wind down starts an hour before";
    case Kind::meal: {
        const auto window = model.window(field);
        if (ownerText && window)
            return *ownerText + ", " + *window;
        return ownerText ? *ownerText : window.value_or(std::string());
    }
    default:
        return std::nullopt;
    }
}

void TimeSettingRow::refresh() {
    const auto text = caption(*model_, field_);
    caption_->setVisible(text.has_value());
    caption_->setText(qs(text.value_or(std::string())));

    // A reset title means the field can return to its default: the button shows that title and
    // Default hides, else the reverse. updateGeometry lets the layout resize to a title of new
    // length.
    const auto resetTitle = model_->useDefaultTitle(field_);
    reset_->setVisible(resetTitle.has_value());
    default_->setVisible(!resetTitle);
    if (resetTitle) {
        reset_->setText(qs(*resetTitle));
        reset_->setAccessibleName(qs(*resetTitle));
        reset_->updateGeometry();
    }

    // A time away from its default shows in the accent colour, else in ink; the stepper is
    // described by the time text it moves.
    const bool atDefault = model_->isDefault(field_);
    time_->setText(qs(ClockFormat::label(model_->time(field_))));
    QPalette p = time_->palette();
    p.setColor(QPalette::WindowText, atDefault ? WRColor::ink : WRColor::accent);
    time_->setPalette(p);
    stepper_->setAccessibleDescription(time_->text());
}

} // namespace wrenlings
