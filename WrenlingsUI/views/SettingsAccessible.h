#pragma once

namespace wrenlings {

// What assistive technology is offered of the Settings pane's own widgets: a section heading reads as a
// heading, and a crew tile as one element with its name, theme line and description.
namespace SettingsAccessible {
// Installs the interfaces; once per process, on first use.
void install();
} // namespace SettingsAccessible

} // namespace wrenlings
