#pragma once

#include <map>
#include <optional>
#include <string>

namespace wrenlings {

// Whether the display the GUI toolkit is about to open answers, asked before the application object
// exists: the toolkit aborts the process when it cannot open its platform, and the user deserves a line
// of their own instead. The platform named in QT_QPA_PLATFORM is honoured (the headless ones need no
// display); otherwise the app runs on X11, directly or through XWayland.
class DisplayCheck {
  public:
    using Environment = std::map<std::string, std::string>;

    // The one-line message for the user when no usable display answers; absent when one does.
    static std::optional<std::string> problem(const Environment& environment);
};

} // namespace wrenlings
