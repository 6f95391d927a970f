/*
 * Routes the end of first-run setup into the session. save passes the onboarding model's finished
 * crew and settings to the session. quit reuses save only while setup is on its goodbye and the
 * user isn't onboarded yet. open applies the session's after-setup effect through caller-supplied
 * callbacks, then may deactivate the app.
 */
#include "WrenlingsUI/models/shell/SetupEnd.h"

#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/setup/OnboardingModel.h"

namespace wrenlings::SetupEnd {

void save(const OnboardingModel& model, AppSession& session, Date now) {
    OnboardingModel::Result result = model.finish();
    session.finishOnboarding(std::move(result.crew), std::move(result.settings), now);
}

bool quit(const OnboardingModel* model, AppSession& session, Date now) {
    if (!model || !model->goodbye() || session.onboarded())
        return false;
    save(*model, session, now);
    return true;
}

void open(bool endsInBrowse, AppSession& session, const std::function<void(const MenuEffect&)>& apply,
          const std::function<bool()>& windowOpen, const std::function<bool()>& isActive,
          const std::function<void()>& deactivate) {
    apply(session.afterSetup(endsInBrowse));
    if (!windowOpen() && isActive())
        deactivate();
}

} // namespace wrenlings::SetupEnd
