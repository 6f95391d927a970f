#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;

#ifndef Q_MOC_RUN
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#endif

namespace wrenlings {

class ArtStore;
class IslandPortrait;
class SettingsModel;
class TextBlock;

// The miniature desktop of a crew tile: wallpaper, a menu bar across the top and the character peeking out
// of the drawn island.
class PortraitBox : public QWidget {
    Q_OBJECT
  public:
    static constexpr int boxHeight = 104;
    static constexpr double corner = 12;
    static constexpr double menuBarHeight = 12;
    static constexpr double notchWidth = 64;
    static constexpr double notchHeight = 12;
    static constexpr double cell = 80;

    PortraitBox(std::optional<QImage> image, double ledge, QWidget* parent = nullptr);

    IslandPortrait* portrait() const { return portrait_; }
    bool hasImage() const;

    QSize sizeHint() const override { return {160, boxHeight}; }
    QSize minimumSizeHint() const override { return {10, boxHeight}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    IslandPortrait* portrait_;
};

// One member's tile: portrait, name, theme line (" · Host" for the host) and the theme's description, read
// by assistive technology as one element.
class CrewTile : public QWidget {
    Q_OBJECT
  public:
    CrewTile(const Pack& pack, const std::shared_ptr<ArtStore>& art, const QString& themeName,
             const QString& about, bool isHost, QWidget* parent = nullptr);

    const std::string& packID() const { return packID_; }
    PortraitBox* portrait() const { return portrait_; }
    TextBlock* nameText() const { return name_; }
    TextBlock* themeLine() const { return themeLine_; }
    TextBlock* aboutText() const { return about_; }
    // What assistive technology reads for the whole tile: name, theme line and description.
    QString accessibleText() const;

  private:
    std::string packID_;
    PortraitBox* portrait_;
    TextBlock* name_;
    TextBlock* themeLine_;
    TextBlock* about_;
};

// The grid of the crew's tiles: up to three columns, one tile per member whose pack is offered, in crew
// order. Rebuilt whenever the members it shows change.
class CrewCard : public QWidget {
    Q_OBJECT
  public:
    static constexpr int columnSpacing = 10;
    static constexpr int rowSpacing = 14;
    static constexpr int verticalPadding = 4;

    struct Member {
        std::string theme;
        Pack pack;
        std::string themeName;
        std::string about;
        bool isHost = false;
    };

    CrewCard(std::shared_ptr<SettingsModel> model, std::shared_ptr<ArtStore> art, QWidget* parent = nullptr);

    // The members that get a tile: themes of the crew's order with a member whose pack is offered.
    static std::vector<Member> members(const SettingsModel& model);
    // One column per tile, at least one and at most three.
    static int columns(std::size_t tiles);

    std::vector<CrewTile*> tiles() const { return tiles_; }
    int columnCount() const { return columns_; }

  private:
    void rebuild();

    std::shared_ptr<SettingsModel> model_;
    std::shared_ptr<ArtStore> art_;
    Subscription subscription_;
    QGridLayout* grid_;
    std::vector<CrewTile*> tiles_;
    int columns_ = 1;
    // What the tiles show: (theme, pack id, pack name, theme name, about, host) per tile.
    std::vector<std::string> shown_;
};

} // namespace wrenlings
