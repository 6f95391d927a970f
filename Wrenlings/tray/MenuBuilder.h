#pragma once

#include "WrenlingsUI/models/shell/MenuActions.h"
#include "WrenlingsUI/models/shell/MenuModel.h"

#include <functional>
#include <vector>

class QMenu;

namespace wrenlings::MenuBuilder {

using Handler = std::function<void(const MenuAction&)>;

// Replaces what `menu` holds (its items and the submenus an earlier fill made) with one item per entry:
// separators, disabled status lines, checked members, submenus, and actions that call `handler` with their
// command. Each item is enabled exactly as its entry says. The entries are shown as `MenuModel::shown` lays
// them out, and nested menus open beside the menus above them, never over them.
void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler);

} // namespace wrenlings::MenuBuilder
