/*
 * Registers a Qt accessibility factory that gives two Settings widget classes their own
 * interfaces. SettingsHeading gets the Heading role and uses its text() as its name. CrewTile
 * becomes a single StaticText element named by accessibleText() and has no accessible children.
 * factory matches on the class-name key Qt passes in and returns nullptr for anything else, so
 * other widgets are left to other interfaces. install registers the factory behind a
 * function-local static, so repeated calls add it only once.
 */
#include "SettingsAccessible.h"

#include "CrewCard.h"
#include "SettingsRows.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace wrenlings {

namespace {

class HeadingAccessible : public QAccessibleWidget {
  public:
    explicit HeadingAccessible(SettingsHeading* heading) : QAccessibleWidget(heading, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<const SettingsHeading*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// A tile is one element: its labels are not offered on their own.
class TileAccessible : public QAccessibleWidget {
  public:
    explicit TileAccessible(CrewTile* tile) : QAccessibleWidget(tile, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<const CrewTile*>(widget())->accessibleText();
        return QAccessibleWidget::text(t);
    }
    // All four child queries agree that there are no children, so no navigation path reaches the
    // tile's inner widgets through this interface.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface* factory(const QString& key, QObject* object) {
    // Keys are compared with the exact class names from the metaobjects, so each static_cast below
    // runs only on an object reported as that class.
    if (key == QLatin1String(SettingsHeading::staticMetaObject.className()))
        return new HeadingAccessible(static_cast<SettingsHeading*>(object));
    if (key == QLatin1String(CrewTile::staticMetaObject.className()))
        return new TileAccessible(static_cast<CrewTile*>(object));
    return nullptr;
}

} // namespace

void SettingsAccessible::install() {
    // A function-local static is initialised once, even with concurrent first calls, so the
    // factory is never installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace wrenlings
