#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/browse/BrowseModel.h"
#endif

namespace wrenlings {

class WRButton;
class WRLinkButton;

// The rounded strip above the grid when the catalog is offline or its check failed, with "Retry".
class BannerRow : public QWidget {
    Q_OBJECT
  public:
    explicit BannerRow(std::function<void()> retry, QWidget* parent = nullptr);

    void setBanner(const BrowseModel::Banner& banner);
    const std::optional<BrowseModel::Banner>& banner() const { return current; }
    // The shown message and the tooltip.
    QString message() const;
    QString help() const;
    // "Characters last checked " and the date in the user's locale; empty without a date.
    static QString help(const BrowseModel::Banner& banner);
    WRLinkButton* retryButton() const { return retry; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    QRectF messageRect(double width) const;

    std::optional<BrowseModel::Banner> current;
    WRLinkButton* retry;
};

// What the grid shows when no card is to be shown: a search that found nothing, or no characters yet,
// with the one button that leads back to a full grid.
class EmptyGrid : public QWidget {
    Q_OBJECT
  public:
    explicit EmptyGrid(std::shared_ptr<BrowseModel> model, QWidget* parent = nullptr);

    // Reads the model again.
    void refresh();
    bool searching() const;
    QString title() const;
    std::string_view symbol() const { return searching() ? "magnifyingglass" : "square.grid.2x2"; }
    // The shown button's title, if any.
    std::optional<QString> buttonTitle() const;
    WRButton* button() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void place();
    double titleTop() const;

    std::shared_ptr<BrowseModel> model;
    WRButton* clear;
    WRButton* showAll;
};

} // namespace wrenlings
