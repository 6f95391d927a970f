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
// command. Each item is enabled exactly as its entry says. Below the first level, a submenu that only groups
// submenus is shown as a heading followed by them, and nested menus open beside the menus above them, never
// over them. Each item carries its `identityProperty`.
void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler);

// The name of the QAction property that says what an item stands for among its siblings: the command it
// runs, the submenu or heading it titles, or that it is a status line or a separator. It stays the same
// across fillings for as long as the entry does, whatever its title says.
inline constexpr const char* identityProperty = "wrenlingsIdentity";

} // namespace wrenlings::MenuBuilder
