/*
 * Builds the Browse window's widget tree and keeps it in step with the BrowseModel. The
 * constructor lays out a hairline splitter that holds the sidebar and a right column, which is a
 * fixed-height toolbar above the main area. It wraps the splitter in scrolling content and wires
 * the window's close and minimize callbacks to the model. A model subscription drives show(),
 * which sets the window title and creates or discards the toolbar's search field for each pane;
 * the placeholder refresh goes through a Later. The search field writes each edit to the model,
 * and its event filter hands the Down key over to the grid.
 */
#include "BrowseWindowController.h"

#include "BrowseSidebar.h"
#include "BrowseView.h"
#include "CardImages.h"
#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WindowPlacement.h"
#include "WrenlingsUI/views/stage/ArtStore.h"

#include "WrenlingsUI/models/browse/BrowseLayout.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace wrenlings {

namespace {

// The search field inside is 30 high with 10 of margin above and below, so 50 of the 52 are used.
constexpr int toolbarHeight = 52;

// The window keeps a light look whatever the desktop's colour scheme.
QPalette lightPalette() {
    // A default-constructed palette has no roles set, so any role not set here is resolved from
    // the window's inherited palette.
    QPalette p;
    p.setColor(QPalette::Window, WRColor::paper);
    p.setColor(QPalette::WindowText, WRColor::ink);
    p.setColor(QPalette::Base, WRColor::paper);
    p.setColor(QPalette::AlternateBase, WRColor::mist);
    p.setColor(QPalette::Text, WRColor::ink);
    p.setColor(QPalette::PlaceholderText, WRColor::slate);
    p.setColor(QPalette::Button, WRColor::mist);
    p.setColor(QPalette::ButtonText, WRColor::ink);
    p.setColor(QPalette::Highlight, WRColor::accent);
    p.setColor(QPalette::HighlightedText, WRColor::paper);
    p.setColor(QPalette::ToolTipBase, WRColor::paper);
    p.setColor(QPalette::ToolTipText, WRColor::ink);
    // Mid and Dark both take the hairline colour, so frames drawn with either role match the
    // splitter's divider.
    p.setColor(QPalette::Mid, WRColor::hairline);
    p.setColor(QPalette::Light, WRColor::paper);
    p.setColor(QPalette::Dark, WRColor::hairline);
    return p;
}

// The divider between the sidebar and the main area: one hairline.
class HairlineHandle : public QSplitterHandle {
  public:
    using QSplitterHandle::QSplitterHandle;

  protected:
    // The controller sets the handle width to 1, so this fill is a single-pixel line the full
    // height of the splitter.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), WRColor::hairline);
    }
};

class HairlineSplitter : public QSplitter {
  public:
    explicit HairlineSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}

  protected:
    // QSplitter gets each widget's handle from this factory, so every divider is a HairlineHandle.
    QSplitterHandle* createHandle() override { return new HairlineHandle(orientation(), this); }
};

} // namespace

// The controller turns WA_DeleteOnClose off, so an accepted close hides the window and never
// deletes it.
void BrowseWindow::closeEvent(QCloseEvent* event) {
    if (onClose)
        onClose();
    event->accept();
}

void BrowseWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // The last minimized state is kept so the callback fires only on a real change; a maximize
        // that leaves the minimized bit alone sends nothing.
        const bool now = windowState().testFlag(Qt::WindowMinimized);
        if (now != minimized) {
            minimized = now;
            if (onMinimized)
                onMinimized(now);
        }
    }
    // The base handler still sees every event, whether or not it was a state change.
    QMainWindow::changeEvent(event);
}

BrowseWindowController::BrowseWindowController(std::shared_ptr<BrowseModel> model,
                                               std::shared_ptr<ArtStore> art, BrowseWindow* window,
                                               SettingsView settingsView)
    : browseModel(std::move(model)), browseWindow(window),
      placeholderLater(new BrowseKit::Later([this] { updatePlaceholder(); }, this)) {
    // A window passed in stays its caller's; only a window made here is deleted by the destructor.
    if (!browseWindow) {
        browseWindow = new BrowseWindow;
        ownsWindow = true;
    }
    browseWindow->setWindowTitle(QString::fromUtf8(title));
    browseWindow->setPalette(lightPalette());
    browseWindow->setAutoFillBackground(true);
    browseWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    browseWindow->setFont(WRType::body());

    // The sidebar and the main area get the same CardImages and Thumbnails, so both read from one
    // cache.
    cardImages = new CardImages(art, this);
    thumbnails = std::make_shared<BrowseKit::Thumbnails>();

    split = new HairlineSplitter(browseWindow);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    sidebarView = new BrowseSidebar(browseModel, cardImages, thumbnails, split);
    // The sidebar's minimum and maximum width bound how far the divider can be dragged.
    sidebarView->setMinimumWidth(static_cast<int>(BrowseLayout::sidebarWidth));
    sidebarView->setMaximumWidth(static_cast<int>(BrowseLayout::sidebarMaximumWidth));

    auto* right = new QWidget(split);
    right->setMinimumWidth(static_cast<int>(BrowseLayout::mainMinimumWidth));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    toolbar = new QWidget(right);
    toolbar->setFixedHeight(toolbarHeight);
    toolbar->setAccessibleName(QStringLiteral("Toolbar"));
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(12, 10, 14, 10);
    toolbarLayout->addStretch(1);
    rightLayout->addWidget(toolbar);
    mainView = new BrowseMainArea(browseModel, art, cardImages, thumbnails, std::move(settingsView), right);
    // It takes the focus on its way into the grid, never as a stop of its own in the Tab chain.
    mainView->setFocusPolicy(Qt::ClickFocus);
    rightLayout->addWidget(mainView, 1);

    split->addWidget(sidebarView);
    split->addWidget(right);
    // Neither side can be squeezed to nothing when the divider is dragged to an edge.
    split->setCollapsible(0, false);
    split->setCollapsible(1, false);
    // Stretch 0 against 1: when the window resizes, the sidebar keeps its width and the right
    // column takes the whole change.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // On a work area smaller than the content's minimum the window takes the area and the content scrolls.
    auto* scrolling = new WindowPlacement::ScrollingContent(split, browseWindow);
    BrowseKit::styleScrollBar(scrolling->verticalScrollBar());
    browseWindow->setCentralWidget(scrolling);
    // The sizes are the content's, below any menu bar.
    split->setMinimumSize(static_cast<int>(BrowseLayout::minimumWidth),
                          static_cast<int>(BrowseLayout::minimumHeight));
    browseWindow->resize(static_cast<int>(BrowseLayout::width), static_cast<int>(BrowseLayout::height));
    // The right side gets what remains after the sidebar and the 1-pixel handle; a width of 1000
    // with a sidebar of 240 gives 240 and 759.
    split->setSizes({static_cast<int>(BrowseLayout::sidebarWidth),
                     static_cast<int>(BrowseLayout::width - BrowseLayout::sidebarWidth - 1)});

    // The find command while no main menu is installed.
    auto* find = new QAction(QStringLiteral("Find"), browseWindow);
    // installMenuBar finds this action by its object name and removes it.
    find->setObjectName(QStringLiteral("browseFind"));
    find->setShortcut(QKeySequence::Find);
    // With a window context the shortcut fires whichever widget in the window has focus.
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] { focusSearch(); });
    browseWindow->addAction(find);

    // Every close reaches this through BrowseWindow::closeEvent.
    browseWindow->onClose = [this] {
        browseModel->browseClosed();
        if (onClose)
            onClose();
    };
    browseWindow->onMinimized = [this](bool minimized) {
        if (minimized)
            browseModel->browseMinimizedToDock();
        else
            browseModel->browseRestoredFromDock();
    };

    // The subscription is kept in watches, which the destructor clears before deleting anything.
    watches.push_back(browseModel->subscribe([this](BrowseProperty property) {
        if (property == BrowseProperty::pane)
            show(browseModel->pane());
        // Not with the field's signals blocked: the field shows or hides its clear button on its own
        // signal. The text it then reports is the model's already, and goes no further.
        if (property == BrowseProperty::query && search &&
            search->text().toStdString() != browseModel->query())
            search->setText(BrowseKit::text(browseModel->query()));
        (*placeholderLater)();
    }));
    // Only later changes reach the subscription, so the first pane is shown here; shownPane starts
    // empty, so this call never returns early.
    show(browseModel->pane());
}

BrowseWindowController::~BrowseWindowController() {
    watches.clear();
    // browseWindow is a QPointer, so a window already deleted elsewhere reads as null and is
    // skipped.
    if (ownsWindow && browseWindow)
        delete browseWindow.data();
}

void BrowseWindowController::setReduceMotion(bool reduce) {
    // Of the main area, only the Characters view receives the setting.
    mainView->characters()->setReduceMotion(reduce);
}

void BrowseWindowController::installMenuBar(QMenuBar* menuBar) {
    if (!browseWindow || !menuBar)
        return;
    // The menu's own find item takes over the shortcut.
    for (QAction* action : browseWindow->actions())
        if (action->objectName() == QLatin1String("browseFind"))
            browseWindow->removeAction(action);
    browseWindow->setMenuBar(menuBar);
    // The window grows by the menu bar's height, so the content keeps the size set in the
    // constructor; content 700 high with a 24-high bar makes the window 724.
    browseWindow->resize(browseWindow->width(), browseWindow->height() + menuBar->sizeHint().height());
}

QLineEdit* BrowseWindowController::makeSearchField() {
    // Parented to the toolbar; show() adds it to the toolbar's layout after the stretch, which
    // pushes it to the right.
    auto* field = new QLineEdit(toolbar);
    field->setObjectName(QStringLiteral("BrowseSearchField"));
    field->setFixedWidth(static_cast<int>(BrowseLayout::searchFieldWidth));
    field->setFixedHeight(30);
    field->setClearButtonEnabled(true);
    field->setAccessibleName(QStringLiteral("Search characters"));
    field->setFont(WRType::jakarta(13, QFont::Normal));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #f4f6f9; border: 1px solid #e5e8ee; "
                                        "border-radius: 8px; padding: 0 8px; color: #14161b; }"
                                        "QLineEdit:focus { border: 1px solid #0a66ff; }"));
    FocusRing::attach(field, 8);
    // The text is set before textChanged is connected, so this first fill never writes back to the
    // model.
    field->setText(BrowseKit::text(browseModel->query()));
    // Every keystroke, untrimmed; the clear button sends the empty text the same way.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Both sides are compared as UTF-8 std::string, the form the model keeps.
        if (text.toStdString() != browseModel->query())
            browseModel->setQuery(text.toStdString());
    });
    // show() removes this filter again before it discards the field.
    field->installEventFilter(this);
    return field;
}

bool BrowseWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Compared by name: the field may be half destroyed while the window goes.
    const auto* field = qobject_cast<QLineEdit*>(watched);
    if (field && field->objectName() == QLatin1String("BrowseSearchField") &&
        event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Masking out KeypadModifier lets the keypad's Down arrow count too; any other modifier,
        // such as Shift to extend a selection, leaves the key to the field.
        if (key->key() == Qt::Key_Down && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Focus moves to the main area first, then the model is asked for grid focus;
            // returning true eats the key so the field's cursor stays put.
            mainView->setFocus(Qt::OtherFocusReason);
            browseModel->requestGridFocus();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void BrowseWindowController::show(BrowsePane pane) {
    // Repeated notices for the pane already shown do nothing, so the search field is not rebuilt.
    if (shownPane == pane)
        return;
    shownPane = pane;
    if (browseWindow)
        browseWindow->setWindowTitle(BrowseKit::text(BrowseModel::toolbarTitle(pane)));
    if (BrowseModel::toolbarShowsSearch(pane)) {
        // The field is built once on entering a pane with search and survives later changes within
        // such panes.
        if (!search) {
            search = makeSearchField();
            toolbar->layout()->addWidget(search);
            search->show();
            // The placeholder is filled now instead of waiting for the deferred update.
            updatePlaceholder();
        }
    } else if (search) {
        // The filter goes and the pointer is cleared at once because deleteLater leaves the object
        // alive until the event loop runs.
        search->removeEventFilter(this);
        search->hide();
        search->deleteLater();
        search = nullptr;
    }
}

void BrowseWindowController::updatePlaceholder() {
    // The deferred call can arrive after show() has discarded the field.
    if (!search)
        return;
    // The count is of all cards, whatever the query filters out.
    search->setPlaceholderText(
        BrowseKit::text(BrowseModel::searchPlaceholder(browseModel->allCards().size())));
}

void BrowseWindowController::focusSearch() {
    const auto focus = [this] {
        // The deferred lambda checks again, since the field or window may be gone by the time it
        // runs.
        if (!search || !browseWindow)
            return;
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
    };
    // The focus waits one turn of the event loop through a zero timer, so the pane switch has been
    // handled first.
    if (browseModel->pane() == BrowsePane::settings) {
        browseModel->showCharacters();
        QTimer::singleShot(0, this, focus);
    } else {
        focus();
    }
}

} // namespace wrenlings
