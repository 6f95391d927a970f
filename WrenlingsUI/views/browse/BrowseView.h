#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#ifndef Q_MOC_RUN
#include "BrowseKit.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#endif

namespace wrenlings {

class ArtStore;
class BannerRow;
class BrowseDetail;
class BrowseGrid;
class CardImages;
class SettingsModel;

// The Characters pane: the banner and the grid, a divider, and the detail column.
class BrowseView : public QWidget {
    Q_OBJECT
  public:
    BrowseView(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art, CardImages* images,
               std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent = nullptr);

    void setReduceMotion(bool reduce);
    // Reads the model again, now.
    void refresh();

    BrowseGrid* grid() const { return gridView; }
    BrowseDetail* detail() const { return detailView; }
    BannerRow* banner() const { return bannerRow; }
    bool showsBanner() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void place();
    void focusGrid();

    std::shared_ptr<BrowseModel> model;
    BrowseGrid* gridView;
    BrowseDetail* detailView;
    BannerRow* bannerRow;
    std::int64_t focusRequests;
    BrowseKit::Later* later;
    Subscription watch;
};

// What fills the window beside the sidebar: the Characters pane, covered by the Settings pane while the
// model shows it. The Settings pane's view comes from a factory, so that its form plugs in from outside.
class BrowseMainArea : public QWidget {
    Q_OBJECT
  public:
    using SettingsView = std::function<QWidget*(std::shared_ptr<SettingsModel>)>;

    BrowseMainArea(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art, CardImages* images,
                   std::shared_ptr<BrowseKit::Thumbnails> thumbnails, SettingsView settingsView,
                   QWidget* parent = nullptr);

    void refresh();
    BrowseView* characters() const { return charactersView; }
    // The Settings pane's view while it shows.
    QWidget* settings() const { return settingsView; }
    bool showsSettings() const;

  protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

  private:
    void place();

    std::shared_ptr<BrowseModel> model;
    SettingsView factory;
    BrowseView* charactersView;
    QPointer<QWidget> settingsView;
    std::shared_ptr<SettingsModel> settingsFor;
    BrowseKit::Later* later;
    Subscription watch;
};

} // namespace wrenlings
