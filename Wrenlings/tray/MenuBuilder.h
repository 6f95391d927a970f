#pragma once

#include "WrenlingsUI/models/shell/MenuActions.h"
#include "WrenlingsUI/models/shell/MenuModel.h"

#include <functional>
#include <vector>

class QMenu;

namespace wrenlings::MenuBuilder {

using Handler = std::function<void(const MenuAction&)>;

// Appends one item per entry to `menu`: separators, disabled status lines, checked members, submenus, and
// actions that call `handler` with their command. Each item is enabled exactly as its entry says. Below the
// first level, a submenu that only groups submenus is shown as a heading followed by them, and nested menus
// open beside the menus above them, never over them.
void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler);

} // namespace wrenlings::MenuBuilder
