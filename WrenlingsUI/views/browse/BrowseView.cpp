/*
 * Lays out the Browse window's main area. BrowseView splits its width into the character grid and
 * a fixed-width detail column, divided by a one-point hairline, with the banner strip above the
 * grid only while the model reports a banner. BrowseMainArea stacks that view under a Settings
 * pane, built by a factory when the model's pane is Settings and a settings model exists. Both
 * subscribe to the model and send changes through a Later object whose callback is refresh, except
 * grid focus requests, which BrowseView handles at once.
 */
#include "BrowseView.h"

#include "BrowseDetail.h"
#include "BrowseGrid.h"
#include "BrowseStates.h"
#include "WrenlingsUI/views/kit/WRColor.h"

#include "WrenlingsUI/models/browse/BrowseLayout.h"
#include "WrenlingsUI/models/settings/SettingsModel.h"

#include <QPainter>

namespace wrenlings {

// MARK: - Characters pane

BrowseView::BrowseView(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art, CardImages* images,
                       std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent)
    : QWidget(parent), model(std::move(model)), focusRequests(this->model->gridFocusRequest()),
      later(new BrowseKit::Later([this] { refresh(); }, this)) {
    // The children take this widget as their Qt parent, which owns them.
    gridView = new BrowseGrid(this->model, images, thumbnails, this);
    detailView = new BrowseDetail(this->model, std::move(art), thumbnails, this);
    // Retry holds the model weakly, so the banner neither keeps the model alive nor calls it once
    // it is gone.
    bannerRow = new BannerRow(
        [weak = std::weak_ptr<BrowseModel>(this->model)] {
            if (const auto m = weak.lock())
                m->retry();
        },
        this);
    // Hidden until refresh finds a banner; place checks isHidden to decide whether to reserve room
    // for it.
    bannerRow->hide();
    // Focus requests are handled at once instead of through later.
    watch = this->model->subscribe([this](BrowseProperty property) {
        if (property == BrowseProperty::gridFocusRequest)
            focusGrid();
        else
            (*later)();
    });
    refresh();
}

void BrowseView::setReduceMotion(bool reduce) {
    gridView->setReduceMotion(reduce);
    detailView->setReduceMotion(reduce);
}

bool BrowseView::showsBanner() const {
    return !bannerRow->isHidden();
}

void BrowseView::focusGrid() {
    // Every new request moves the keyboard into the grid; a selection is made first if there is none.
    if (model->gridFocusRequest() == focusRequests)
        return;
    // Keeping the counter makes repeated notifications for one request act only once; because it
    // starts at the model's value from construction, an earlier request does not take focus.
    focusRequests = model->gridFocusRequest();
    if (!model->selected())
        model->move(BrowseModel::Move::right, 1);
    gridView->refresh();
    gridView->setFocus(Qt::OtherFocusReason);
    gridView->setKeyboarding(true);
}

void BrowseView::refresh() {
    later->flush();
    const auto banner = model->banner();
    // The row is updated only when a banner exists; without one it is hidden and keeps its last
    // banner.
    if (banner)
        bannerRow->setBanner(*banner);
    bannerRow->setVisible(banner.has_value());
    place();
}

void BrowseView::place() {
    const int w = width();
    const int h = height();
    const int detail = static_cast<int>(BrowseLayout::detailWidth);
    // The detail column keeps its fixed width and the grid takes what is left minus the 1-point
    // hairline, shrinking to 0 on a narrow window.
    const int mainWidth = std::max(0, w - detail - 1);
    int top = 1; // below the hairline across the top
    if (!bannerRow->isHidden()) {
        // The banner is inset 16 points on each side and 12 below the hairline. Example: a main
        // width of 700 gives a 668-wide banner at x 16, and the grid starts directly below it.
        const int bannerWidth = std::max(1, mainWidth - 32);
        const int bannerHeight = bannerRow->heightForWidth(bannerWidth);
        bannerRow->setGeometry(16, top + 12, bannerWidth, bannerHeight);
        top += 12 + bannerHeight;
    }
    gridView->setGeometry(0, top, mainWidth, std::max(0, h - top));
    // The detail column starts just after the vertical hairline and 1 point down, below the top
    // hairline.
    detailView->setGeometry(mainWidth + 1, 1, detail, std::max(0, h - 1));
}

void BrowseView::resizeEvent(QResizeEvent*) {
    place();
}

void BrowseView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WRColor::paper);
    p.fillRect(QRect(0, 0, width(), 1), WRColor::hairline);
    const int detail = static_cast<int>(BrowseLayout::detailWidth);
    // The vertical hairline sits at mainWidth, in the gap place leaves.
    p.fillRect(QRect(std::max(0, width() - detail - 1), 0, 1, height()), WRColor::hairline);
}

// MARK: - Main area

BrowseMainArea::BrowseMainArea(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art,
                               CardImages* images, std::shared_ptr<BrowseKit::Thumbnails> thumbnails,
                               SettingsView settingsView, QWidget* parent)
    : QWidget(parent), model(std::move(model)), factory(std::move(settingsView)),
      later(new BrowseKit::Later([this] { refresh(); }, this)) {
    charactersView = new BrowseView(this->model, std::move(art), images, std::move(thumbnails), this);
    watch = this->model->subscribe([this](BrowseProperty property) {
        // Only pane and settings-model changes matter here; BrowseView watches the rest itself.
        if (property == BrowseProperty::pane || property == BrowseProperty::settingsModel)
            (*later)();
    });
    refresh();
}

bool BrowseMainArea::showsSettings() const {
    return settingsFor != nullptr;
}

void BrowseMainArea::refresh() {
    later->flush();
    // The Settings pane shows only with a model for it; otherwise the characters stay.
    std::shared_ptr<SettingsModel> wanted =
        model->pane() == BrowsePane::settings ? model->settingsModel() : nullptr;
    // The pane is rebuilt only when the settings model changes, so other refreshes keep the same
    // pane and its state.
    if (wanted != settingsFor) {
        if (settingsView) {
            // Not deleted at once: a button of the old pane may still be handling its click.
            settingsView->hide();
            settingsView->deleteLater();
        }
        settingsView = nullptr;
        settingsFor = wanted;
        if (wanted) {
            // An empty factory, or one that returns null, gives a plain placeholder named
            // "Settings".
            QWidget* made = factory ? factory(wanted) : nullptr;
            if (!made) {
                made = new QWidget;
                made->setAccessibleName(QStringLiteral("Settings"));
            }
            made->setParent(this);
            // Auto-fill paints the pane's own paper background instead of leaving it transparent.
            made->setAutoFillBackground(true);
            QPalette palette = made->palette();
            palette.setColor(QPalette::Window, WRColor::paper);
            made->setPalette(palette);
            settingsView = made;
        }
    }
    // The characters keep their scroll position and selection underneath, hidden from input and from
    // assistive technology.
    charactersView->setVisible(!settingsFor);
    charactersView->setEnabled(!settingsFor);
    if (settingsView)
        settingsView->show();
    place();
    update();
}

void BrowseMainArea::place() {
    charactersView->setGeometry(rect());
    if (settingsView)
        settingsView->setGeometry(0, 1, width(), std::max(0, height() - 1));
}

void BrowseMainArea::resizeEvent(QResizeEvent*) {
    place();
}

void BrowseMainArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), WRColor::paper);
    if (settingsFor)
        p.fillRect(QRect(0, 0, width(), 1), WRColor::hairline);
}

} // namespace wrenlings
