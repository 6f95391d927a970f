#pragma once

#include <QLabel>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"
#endif

namespace wrenlings {

class Stepper;
class TextButton;

// The heading of a Settings section, read out as a heading.
class SettingsHeading : public QLabel {
    Q_OBJECT
  public:
    static constexpr double fontSize = 12.5;

    explicit SettingsHeading(const QString& title, QWidget* parent = nullptr);
};

// One row of the Timing section: title and caption, the reset control (or "Default"), the time and a
// half-hour stepper. It redraws itself after every change of the model and sends every step to it.
class TimeSettingRow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int spacing = 10;
    static constexpr int timeWidth = 72;

    TimeSettingRow(std::shared_ptr<SettingsModel> model, SettingsModel::TimingField field,
                   const QString& title, QWidget* parent = nullptr);

    // The caption under the title: who owns the time and, for a meal, its window; absent for rows
    // without a time.
    static std::optional<std::string> caption(const SettingsModel& model,
                                              const SettingsModel::TimingField& field);

    const SettingsModel::TimingField& field() const { return field_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* captionLabel() const { return caption_; }
    TextButton* resetButton() const { return reset_; }
    QLabel* defaultLabel() const { return default_; }
    QLabel* timeLabel() const { return time_; }
    Stepper* stepper() const { return stepper_; }

  private:
    void refresh();

    std::shared_ptr<SettingsModel> model_;
    SettingsModel::TimingField field_;
    Subscription subscription_;
    QLabel* title_;
    QLabel* caption_;
    TextButton* reset_;
    QLabel* default_;
    QLabel* time_;
    Stepper* stepper_;
};

} // namespace wrenlings
