#pragma once

#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/settings/UpdatesModel.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace wrenlings {

class WRButton;
class WRSpinner;
class WRSwitch;

// The two update rows at the end of the Settings pane's General section: the daily-check switch with the
// status line, then the running version with a spinner while checking, "Install version …" while an
// update is ready and "Check now". Drawn from the model after each of its changes; every click is one
// model call.
class UpdateRows : public QWidget {
    Q_OBJECT
  public:
    static constexpr int buttonHeight = 28;
    static constexpr int spacing = 8;

    explicit UpdateRows(std::shared_ptr<UpdatesModel> updates, QWidget* parent = nullptr);

    WRSwitch* toggle() const { return toggle_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* lineLabel() const { return line_; }
    QLabel* versionLabel() const { return version_; }
    WRSpinner* spinner() const { return spinner_; }
    WRButton* installButton() const { return install_; }
    WRButton* checkButton() const { return check_; }

  private:
    void refresh();

    std::shared_ptr<UpdatesModel> updates_;
    Subscription subscription_;
    WRSwitch* toggle_;
    QLabel* title_;
    QLabel* line_;
    QLabel* version_;
    WRSpinner* spinner_;
    WRButton* install_;
    WRButton* check_;
};

} // namespace wrenlings
