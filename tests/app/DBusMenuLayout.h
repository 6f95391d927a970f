#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QString>
#include <QVariantMap>

#include <map>
#include <vector>

namespace wrenlings::testing {

// One item of an exported menu's layout as a tray reads it from GetLayout: (id, properties, children).
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuEntry> children;

    // The ids by label, all the way down.
    void ids(std::map<QString, int>& into) const {
        for (const MenuEntry& child : children) {
            if (child.properties.contains("label"))
                into[child.properties.value("label").toString()] = child.id;
            child.ids(into);
        }
    }

    // The first item below this one with `label`, depth first; null when there is none.
    const MenuEntry* find(const QString& label) const {
        for (const MenuEntry& child : children) {
            if (child.properties.value("label").toString() == label)
                return &child;
            if (const MenuEntry* inside = child.find(label))
                return inside;
        }
        return nullptr;
    }

    static MenuEntry read(const QDBusArgument& arg) {
        MenuEntry e;
        arg.beginStructure();
        arg >> e.id;
        e.properties = qdbus_cast<QVariantMap>(arg);
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusVariant child;
            arg >> child;
            e.children.push_back(read(child.variant().value<QDBusArgument>()));
        }
        arg.endArray();
        arg.endStructure();
        return e;
    }
};

} // namespace wrenlings::testing
