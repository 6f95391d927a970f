#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsUI/models/shell/MenuAction.h"

#include <functional>

namespace wrenlings {

class AppSession;
class OnboardingModel;

// How a finished (or interrupted) first-run setup reaches the session.
namespace SetupEnd {

// Hands the setup's crew and settings to the session, which marks the user onboarded and saves.
void save(const OnboardingModel& model, AppSession& session, Date now);

// On quit: when setup is saying its final goodbye and the user is not onboarded yet, saves it as a normal
// end would. Answers whether it saved.
bool quit(const OnboardingModel* model, AppSession& session, Date now);

// After setup: the session's effect (a waiting link wins over the user's own ending) goes to `apply`; then,
// when no window opened and the application is active, it deactivates.
void open(bool endsInBrowse, AppSession& session, const std::function<void(const MenuEffect&)>& apply,
          const std::function<bool()>& windowOpen, const std::function<bool()>& isActive,
          const std::function<void()>& deactivate);

} // namespace SetupEnd

} // namespace wrenlings
