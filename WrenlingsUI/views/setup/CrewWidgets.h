#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/kit/TextBlock.h"

#include "WrenlingsUI/models/setup/OnboardingModel.h"
#endif

class QLabel;
class QVBoxLayout;

namespace wrenlings {

// Tooltips detect rich text by themselves: pack names are escaped so that they always show as typed.
QString plainToolTip(const QString& text);
QString qstr(std::string_view text);

// A theme the user switches on or off: a blue capsule when on, white when off, with a lock for the guide's.
class ThemeChip : public QAbstractButton {
    Q_OBJECT
  public:
    ThemeChip(const QString& title, bool on, bool locked, QWidget* parent = nullptr);

    void setState(bool on, bool locked);
    bool isOn() const { return on; }
    bool isLocked() const { return locked; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  public slots:
    // A reader's toggle goes the way of a click, so the setup hears of it.
    void accessibleAction(const QString& name);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    void describe();
    bool on;
    bool locked;
};

// A round face cut from a character's happy frame: the band from the top of the head down to the ledge.
class FaceView : public QWidget {
    Q_OBJECT
  public:
    struct Look {
        double size = 40;
        bool ringed = false;
        double shown = 0.8;
        QColor outline = Qt::transparent; // a border inside the circle, when not ringed
        double outlineWidth = 0;
        double opacity = 1;
    };

    FaceView(std::shared_ptr<const CharacterArt> art, Look look, QWidget* parent = nullptr);

    // Where the happy frame is drawn (in the widget) for a circle of `size` at the origin; absent without
    // art or a happy frame.
    static std::optional<QRectF> imageRect(const CharacterArt* art, double size, double shown);
    static void paint(QPainter& painter, const QRectF& circle, const CharacterArt* art, const Look& look);

    const Look& look() const { return faceLook; }
    bool hasImage() const;

    // Entering and leaving the circle (not the square around it).
    std::function<void(bool)> onHover;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setInside(bool inside);
    std::shared_ptr<const CharacterArt> art;
    Look faceLook;
    bool inside = false;
};

// The small capsule label of the host ("Host") and of add-on options ("Add-on").
struct Badge {
    static QSizeF size(const QString& text);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, bool host);
};

// The change button's own look: blue text, semibold while its list is open. Its ring surrounds the label.
class ChangeButton : public QAbstractButton, public FocusRing::Shaped {
    Q_OBJECT
  public:
    explicit ChangeButton(bool open, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    FocusRing::Outline ringOutline() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool open;
};

// One option of a change list: a small face and the name under it.
class ChangeOption : public QAbstractButton {
    Q_OBJECT
  public:
    ChangeOption(const Pack& pack, std::shared_ptr<const CharacterArt> art, const QString& themeName,
                 QWidget* parent = nullptr);

    const std::string& packID() const { return id; }
    bool isAddOn() const { return addOn; }
    std::function<void(bool)> onHover;
    void setReveal(double opacity);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    std::string id;
    QString name;
    bool addOn;
    std::shared_ptr<const CharacterArt> art;
    double reveal = 1;
};

// The other characters of a theme, in rows that wrap; never taller than 190/3 points (it scrolls then).
class ChangeList : public QWidget {
    Q_OBJECT
  public:
    static constexpr double maxHeight = 190.0 / 3.0;

    ChangeList(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art,
               const std::string& theme, QWidget* parent = nullptr);

    const std::vector<ChangeOption*>& options() const { return optionButtons; }
    QScrollArea* scrollArea() const { return scroll; }
    // The height of all options at `width`, before the cap.
    double contentHeight(double width) const;
    void setReveal(double opacity);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    QScrollArea* scroll;
    QWidget* content;
    std::vector<ChangeOption*> optionButtons;
};

// One chosen theme: the face of its character, its name and what it does, the theme's name and "Change".
class CrewRow : public QWidget {
    Q_OBJECT
  public:
    // The host badge reaches past the row; it is drawn in `badgeLayer` (the parent when absent), which
    // must contain the row.
    CrewRow(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art, const std::string& theme,
            QWidget* parent = nullptr, QWidget* badgeLayer = nullptr);
    QWidget* hostBadge() const { return badge; }

    const std::string& theme() const { return rowTheme; }
    bool isOpen() const { return open; }
    bool isHost() const { return host; }
    FaceView* face() const { return faceView; }
    ChangeButton* changeButton() const { return changeBtn; }
    ChangeList* changeList() const { return list; }
    TextBlock* nameText() const { return nameBlock; }
    TextBlock* lineText() const { return lineBlock; }
    TextBlock* themeText() const { return themeBlock; }

  private:
    std::string rowTheme;
    bool open = false;
    bool host = false;
    FaceView* faceView = nullptr;
    ChangeButton* changeBtn = nullptr;
    ChangeList* list = nullptr;
    TextBlock* nameBlock = nullptr;
    TextBlock* lineBlock = nullptr;
    TextBlock* themeBlock = nullptr;
    QWidget* badge = nullptr;
};

// The guide's friends, overlapping faces in a row, read as one element.
class FriendsRow : public QWidget {
    Q_OBJECT
  public:
    static constexpr double faceSize = 30;
    static constexpr double overlap = 7;

    FriendsRow(const std::vector<Pack>& friends, const std::shared_ptr<ArtStore>& art,
               QWidget* parent = nullptr);

    // "Roru's friends: A, B and C".
    static QString label(const std::vector<std::string>& names);
    std::vector<QRectF> faceRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::vector<std::shared_ptr<const CharacterArt>> arts;
};

} // namespace wrenlings
