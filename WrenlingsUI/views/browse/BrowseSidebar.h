#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "BrowseKit.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#endif

class QScrollArea;
class QVBoxLayout;

namespace wrenlings {

class CardImages;

// A row of the sidebar: hovered while the pointer is over it, selected only by the model (a click never
// toggles it), announced as checked while selected.
class SidebarButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SidebarButton(int height, QWidget* parent = nullptr);
    bool selected() const { return isSelected; }
    bool hovering() const { return hover; }

  protected:
    void setSelected(bool selected);
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void nextCheckState() override {}

    bool isSelected = false;
    bool hover = false;
};

// One plain row of the sidebar: a symbol, a title and an optional count.
class SidebarRow : public SidebarButton {
    Q_OBJECT
  public:
    SidebarRow(std::string symbol, QString title, QWidget* parent = nullptr);
    void set(std::string symbol, QString title, std::optional<std::int64_t> count, bool selected);
    const QString& title() const { return heading; }
    std::optional<std::int64_t> count() const { return number; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::string symbol;
    QString heading;
    std::optional<std::int64_t> number;
};

// One crew member's row: its face in a small circle, its name and "Host" for the host.
class SidebarCrewRow : public SidebarButton {
    Q_OBJECT
  public:
    explicit SidebarCrewRow(QWidget* parent = nullptr);
    void set(const BrowseCard& card, std::optional<QImage> image, std::optional<std::string> note,
             bool selected);
    const std::optional<std::string>& note() const { return hostNote; }
    bool hasImage() const { return image.has_value(); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString name;
    std::optional<QImage> image;
    std::optional<std::string> hostNote;
};

// The "Your crew" heading, announced as a heading.
class SidebarHeading : public QWidget {
    Q_OBJECT
  public:
    explicit SidebarHeading(QString text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString text;
};

// The left column of the Browse window: "All", one row per area, the crew, the checking line while the
// catalog loads, and "Settings" pinned at the bottom.
class BrowseSidebar : public QWidget {
    Q_OBJECT
  public:
    BrowseSidebar(std::shared_ptr<BrowseModel> model, CardImages* images,
                  std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent = nullptr);

    void refresh();

    SidebarRow* allRow() const { return all; }
    SidebarRow* settingsRow() const { return settings; }
    std::vector<SidebarRow*> areaRows() const;
    std::vector<SidebarCrewRow*> crewRows() const;
    bool showsCrewHeading() const;
    bool showsCheckingLine() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::shared_ptr<BrowseModel> model;
    QPointer<CardImages> images;
    std::shared_ptr<BrowseKit::Thumbnails> thumbnails;
    QScrollArea* scroller;
    QVBoxLayout* column;
    SidebarRow* all;
    QWidget* heading;
    std::vector<std::pair<std::string, SidebarRow*>> areas;
    std::vector<std::pair<std::string, SidebarCrewRow*>> crew;
    QWidget* checking;
    SidebarRow* settings;
    BrowseKit::Later* later;
    Subscription watch;
};

} // namespace wrenlings
