#pragma once

#include <QLayout>
#include <QList>

namespace wrenlings {

// A layout that keeps its items in a plain list and owns them; subclasses only measure and place.
class ItemLayout : public QLayout {
  public:
    explicit ItemLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~ItemLayout() override {
        while (!items.isEmpty())
            delete items.takeFirst();
    }

    void addItem(QLayoutItem* item) override { items.append(item); }
    int count() const override { return static_cast<int>(items.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < items.size() ? items[index] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }

  protected:
    QList<QLayoutItem*> items;
};

} // namespace wrenlings
