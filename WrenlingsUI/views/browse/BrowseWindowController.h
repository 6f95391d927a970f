#pragma once

#include <QLineEdit>
#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#ifndef Q_MOC_RUN
#include "BrowseKit.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#endif

class QMenuBar;
class QSplitter;

namespace wrenlings {

class ArtStore;
class BrowseMainArea;
class BrowseSidebar;
class CardImages;
class SettingsModel;

// The Browse window: its top-level widget reports closing and minimizing to its controller.
class BrowseWindow : public QMainWindow {
    Q_OBJECT
  public:
    using QMainWindow::QMainWindow;
    std::function<void()> onClose;
    std::function<void(bool)> onMinimized;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool minimized = false;
};

// Builds and runs the Browse window: the sidebar and the main area side by side, a toolbar with the
// search field while the Characters pane shows, the window's title, the hand-over of the keyboard from the
// search field to the grid, and the window's minimizing and closing told to the model. Closing only hides
// the window; the owner shows it again.
class BrowseWindowController : public QObject {
    Q_OBJECT
  public:
    using SettingsView = std::function<QWidget*(std::shared_ptr<SettingsModel>)>;

    // Builds its own window when none is given. `settingsView` makes the Settings pane's view; without
    // one the pane is empty.
    BrowseWindowController(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art,
                           BrowseWindow* window = nullptr, SettingsView settingsView = {});
    ~BrowseWindowController() override;

    static constexpr const char* title = "Browse characters";

    // Called once per close, after the model was told.
    std::function<void()> onClose;
    // The system's reduce-motion setting, for the grid, the detail pane and the placeholders.
    void setReduceMotion(bool reduce);

    const std::shared_ptr<BrowseModel>& model() const { return browseModel; }
    BrowseWindow* window() const { return browseWindow; }
    BrowseSidebar* sidebar() const { return sidebarView; }
    BrowseMainArea* mainArea() const { return mainView; }
    QSplitter* splitter() const { return split; }
    // The toolbar's search field while the Characters pane shows.
    QLineEdit* searchField() const { return search; }
    CardImages* images() const { return cardImages; }

    // The application's find command: to the Characters pane, then into the search field.
    void focusSearch();
    // Installs the application's main menu in the window.
    void installMenuBar(QMenuBar* menuBar);

  private:
    void show(BrowsePane pane);
    void updatePlaceholder();
    QLineEdit* makeSearchField();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::shared_ptr<BrowseModel> browseModel;
    QPointer<BrowseWindow> browseWindow;
    bool ownsWindow = false;
    CardImages* cardImages;
    std::shared_ptr<BrowseKit::Thumbnails> thumbnails;
    BrowseSidebar* sidebarView;
    BrowseMainArea* mainView;
    QSplitter* split;
    QWidget* toolbar;
    QPointer<QLineEdit> search;
    std::optional<BrowsePane> shownPane;
    BrowseKit::Later* placeholderLater;
    std::vector<Subscription> watches;
};

} // namespace wrenlings
