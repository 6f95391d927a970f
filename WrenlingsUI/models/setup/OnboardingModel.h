#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/SchedulerEvent.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsCore/Visit.h"
#include "WrenlingsUI/models/stage/StageClock.h"
#include "WrenlingsUI/models/stage/StageModel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenlings {

// The published properties of the setup, for observers that want to know what was written.
enum class OnboardingProperty {
    step,
    selectedThemes,
    picks,
    limitHint,
    changingTheme,
    hoveredPack,
    cardHidden,
    addOnTapped,
    eyesLine,
    guideBounce,
    bedtime,
    mealTimes,
    birthdayMonth,
    birthdayDay,
    startAtLogin,
    calendarAllowed,
    waitingLink,
    goodbye,
    goodbyeLine,
    endsInBrowse,
    goodbyeGrace
};

// The first-run setup that runs in the notch panel: greeting, crew picks, timing questions, a practice
// reminder and the goodbye, ending in a crew and settings for the session. Main thread only.
//
// Observers are told after every write of a published property, also when the value did not change, so
// a view should gather the notifications of one event and redraw once. Delayed work goes through the
// injected clock; each delayed closure holds the model weakly and checks its token, so a model dropped
// with delays pending is never touched.
class OnboardingModel {
  public:
    enum class Step { hello = 0, crew = 1, timing = 2, sample = 3, set = 4, done = 5 };
    static constexpr std::array<Step, 6> allSteps{Step::hello,  Step::crew, Step::timing,
                                                  Step::sample, Step::set,  Step::done};
    // The step of a raw value 0 to 5; absent otherwise.
    static std::optional<Step> stepFromRawValue(std::int64_t raw);
    // The step dot (1 to 4) a step lights: the practice shares the timing dot, done the final one.
    static int number(Step step);

    // One timing question. Equal when the kind is equal and, for a meal, the meal names are.
    class TimingField {
      public:
        enum class Kind { bedtime, meal, calendar, birthday, startAtLogin };

        static TimingField bedtime() { return TimingField(Kind::bedtime, {}); }
        static TimingField meal(std::string name) { return TimingField(Kind::meal, std::move(name)); }
        static TimingField calendar() { return TimingField(Kind::calendar, {}); }
        static TimingField birthday() { return TimingField(Kind::birthday, {}); }
        static TimingField startAtLogin() { return TimingField(Kind::startAtLogin, {}); }

        Kind kind() const { return kind_; }
        // The meal's moment id ("lunch"); empty for the other kinds.
        const std::string& mealName() const { return meal_; }

        friend bool operator==(const TimingField&, const TimingField&) = default;
        std::size_t hash() const;

      private:
        TimingField(Kind kind, std::string meal) : kind_(kind), meal_(std::move(meal)) {}
        Kind kind_;
        std::string meal_;
    };

    enum class Goodbye { saying, leaving };

    // One button of the final step, identified by its action.
    struct SetButton {
        enum class Action { browse, finish };
        std::string title;
        bool prominent = false;
        Action action = Action::finish;
        bool enabled = true;

        Action id() const { return action; }
        friend bool operator==(const SetButton&, const SetButton&) = default;
    };

    // What the setup hands to the session: the chosen crew and settings with onboarded true.
    struct Result {
        Crew crew;
        Settings settings;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // Fixed constants and texts.
    static constexpr std::string_view guideID = "roru";
    static constexpr std::size_t maxThemes = 3;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> defaultPicks{
        {{"eyes", "roru"}, {"posture", "barnaby"}, {"water", "melo"}}};
    static constexpr double timeStep = 0.5;
    static constexpr int stepCount = 4;
    static constexpr std::string_view helloSpeech =
        "Hi! I'm Roru. I just moved into your notch, and it's so cozy!";
    static constexpr std::string_view helloLine =
        "My friends and I will remind you to eat, drink water, sit up and sleep. We stay quiet during calls.";
    static constexpr std::string_view continueTitle = "Continue";
    static constexpr std::string_view skipTitle = "Skip setup";
    static constexpr std::string_view backTitle = "Back";
    static constexpr std::string_view letsGoTitle = "Let's go";
    static constexpr std::string_view browseTitle = "Browse characters";
    static constexpr std::string_view calendarAllowTitle = "Allow";
    static constexpr std::string_view calendarAllowedTitle = "Allowed";
    static constexpr std::string_view changeTitle = "Change";
    static constexpr std::string_view lockedChipHelp = "Roru always stays in your crew.";
    static constexpr std::array<std::string_view, 4> eyesLines{
        "Eyes stay! You only get two. I checked.", "Nope, I'm keeping an eye on your eyes. Both of them.",
        "Eyes are important! On my planet we have six, so I take this very seriously.",
        "No swapping me out! Who else will make you look at a cloud?"};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> does{{
        {"eyes", "rests your eyes"},
        {"water", "keeps you drinking water"},
        {"meals", "keeps your meals on time"},
        {"posture", "checks how you sit"},
        {"movement", "gets you up and moving"},
        {"sleep", "gets you to bed on time"},
        {"focus", "guards your focus"},
        {"care", "makes time for little breaks"},
        {"tech", "looks after this computer"},
        {"schedule", "warns you before meetings"},
    }};
    static constexpr std::string_view sampleText =
        "Psst! This is how I'll remind you. Look away from the screen for 20 seconds, then tap Done!";
    static constexpr std::string_view sampleDoneReply =
        "You did it! Tap Later any time and I'll come back in 20 minutes.";
    static constexpr std::string_view sampleLaterReply =
        "Okay! Later means I'll pop back in 20 minutes. That's all a reminder is!";
    static constexpr std::string_view finishGoodbye = "We'll be right here in your notch. See you soon!";
    static constexpr std::string_view browseGoodbye = "See you in your notch!";
    static constexpr std::string_view hoverHint = "Hover a face to see it peek from your notch.";
    static constexpr std::array<std::string_view, 8> helloFriends{
        "mirchi", "melo", "sir-pounce", "kapi", "bolt", "coach-flex", "ticky", "snooze"};
    static constexpr std::string_view skipGoodbyeTitle = "Skip";
    static constexpr std::string_view setSpeechText =
        "Welcome back! I missed you. Hover the notch any time to see what's next.";
    static constexpr std::array<int, 12> daysInMonth = [] {
        std::array<int, 12> days{};
        for (std::size_t i = 0; i < days.size(); ++i) {
            days[i] = static_cast<int>(MonthDay::daysInMonth[i]);
        }
        return days;
    }();

    // Delays of the model, in seconds.
    struct Timing {
        static constexpr double eyesLineHold = 3.5;
        static constexpr double bounce = 0.18;
        static constexpr double sampleReplyHold = 3.2;
        static constexpr double sampleFallback = 7.2;
        static constexpr double goodbyeGrace = 0.5;
        static constexpr double browseGoodbye = 0.35;
        static constexpr double finishGoodbye = 2.5;
        static constexpr double browseLeave = 0.3;
        static constexpr double finishLeave = 0.8;
    };

    // Keeps the packs that pass validation against `catalog`, works out the themes on offer, copies the
    // timing answers from `settings`, creates the practice stage and seeds the crew from `crew`.
    OnboardingModel(Catalog catalog, std::vector<Pack> packs, const Crew& crew, Settings settings,
                    std::shared_ptr<StageClock> stageClock);
    ~OnboardingModel();
    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void(OnboardingProperty)> observer) {
        return changes_.subscribe(std::move(observer));
    }
    // Lines the default `announce` hands on, for the view that speaks them to assistive technology.
    [[nodiscard]] Subscription subscribeAnnouncements(std::function<void(const std::string&)> observer) {
        return announcements_.subscribe(std::move(observer));
    }

    // Callbacks. `onDone` is called once, when the step becomes done; `onRequestCalendar` asks the shell
    // for calendar access; `announce` speaks a line of the guide (by default to the announcement
    // observers).
    std::function<void()> onDone;
    std::function<void()> onRequestCalendar = [] {};
    std::function<void(const std::string&)> announce;

    // Published state.
    Step step() const { return step_; }
    const std::vector<std::string>& selectedThemes() const { return selectedThemes_; }
    const std::map<std::string, std::string>& picks() const { return picks_; }
    bool limitHint() const { return limitHint_; }
    const std::optional<std::string>& changingTheme() const { return changingTheme_; }
    const std::optional<std::string>& hoveredPack() const { return hoveredPack_; }
    bool cardHidden() const { return cardHidden_; }
    bool addOnTapped() const { return addOnTapped_; }
    const std::optional<std::string>& eyesLine() const { return eyesLine_; }
    bool guideBounce() const { return guideBounce_; }
    double bedtime() const { return bedtime_; }
    const std::map<std::string, double>& mealTimes() const { return mealTimes_; }
    std::optional<int> birthdayMonth() const { return birthdayMonth_; }
    std::optional<int> birthdayDay() const { return birthdayDay_; }
    bool startAtLogin() const { return startAtLogin_; }
    bool calendarAllowed() const { return calendarAllowed_; }
    const std::optional<std::string>& waitingLink() const { return waitingLink_; }
    std::optional<Goodbye> goodbye() const { return goodbye_; }
    const std::optional<std::string>& goodbyeLine() const { return goodbyeLine_; }
    bool endsInBrowse() const { return endsInBrowse_; }
    bool goodbyeGrace() const { return goodbyeGrace_; }

    // Written by the app shell.
    void setCardHidden(bool hidden);
    void setCalendarAllowed(bool allowed);
    void setWaitingLink(std::optional<std::string> name);
    // Written by the views (the start-at-login switch; the pointer over a face).
    void setStartAtLogin(bool on);
    void setHoveredPack(std::optional<std::string> packID);

    // Constants and stored state.
    const Catalog& catalog() const { return catalog_; }
    // The valid packs, add-ons included, by name, then id.
    const std::vector<Pack>& packs() const { return packs_; }
    // Themes with a valid pack that is not an add-on, by display name, then key.
    const std::vector<std::string>& availableThemes() const { return availableThemes_; }
    const std::shared_ptr<StageModel>& practiceStage() const { return practiceStage_; }
    const std::shared_ptr<StageClock>& clock() const { return clock_; }
    const Settings& baseSettings() const { return baseSettings_; }
    bool sampleAnswered() const { return sampleAnswered_; }
    std::int64_t eyesTaps() const { return eyesTaps_; }
    std::uint64_t eyesLineToken() const { return eyesLineToken_; }
    std::uint64_t bounceToken() const { return bounceToken_; }
    std::uint64_t goodbyeToken() const { return goodbyeToken_; }
    std::uint64_t graceToken() const { return graceToken_; }

    // Navigation.
    bool canGoNext() const;
    void next();
    void back();
    void skipSetup();
    // The panel may take keyboard focus at every step but done.
    bool panelMayBecomeKey() const { return step_ != Step::done; }

    // Crew step: lookups.
    std::optional<Pack> pack(std::string_view id) const;
    std::vector<Pack> packs(std::string_view theme) const;
    std::vector<Pack> pickablePacks(std::string_view theme) const;
    std::vector<Pack> addOnPacks(std::string_view theme) const;
    std::string themeName(std::string_view theme) const;
    std::optional<std::string> defaultPick(std::string_view theme) const;

    // Crew step: guide, host and the chips, rows and lists.
    std::optional<Pack> guide() const;
    bool roruFixed() const { return guide().has_value(); }
    std::vector<std::string> chipThemes() const;
    bool chipLocked(std::string_view theme) const;
    std::optional<std::string> hostID() const;
    std::optional<Pack> hostPack() const;
    std::optional<Pack> speaker() const;
    std::optional<Pack> islandPreview() const;
    std::vector<Pack> rowPacks(std::string_view theme) const;
    std::string rowLine(std::string_view theme) const;
    std::vector<Pack> changeOptions(std::string_view theme) const;
    bool canChange(std::string_view theme) const { return !changeOptions(theme).empty(); }
    std::string pickName(std::string_view packID, std::string_view theme) const;
    std::vector<Pack> friends() const;

    // Crew step: texts.
    std::string crewSpeech() const;
    std::string crewLine() const;
    std::vector<std::string> crewLines() const;
    std::optional<std::string> crewHint() const;
    std::optional<Line> sampleLine(std::string_view packID) const;
    std::string crewFooter() const;
    bool showsAddOnNote() const;
    bool showsNote() const { return showsAddOnNote() || waitingLink_.has_value(); }
    std::string noteText() const;

    // Crew step: actions.
    void toggle(std::string_view theme);
    void pick(std::string_view packID, std::string_view theme);
    void toggleChange(std::string_view theme);
    void tapAddOn(std::string_view packID);
    void hover(std::string_view packID, bool inside);

    // Timing step.
    std::vector<TimingField> timingFields() const;
    std::string timingSpeech() const;
    void requestCalendar();
    std::optional<double> time(const TimingField& field) const;
    // The middle of the meal moment's two-hour window, going forward across midnight; absent without
    // such a window.
    static std::optional<double> defaultMealTime(std::string_view meal, const Catalog& catalog);
    void nudge(const TimingField& field, int steps);
    std::optional<Pack> owner(const TimingField& field) const;
    std::optional<MonthDay> birthday() const;
    void setBirthdayMonth(int month);
    void setBirthdayDay(int day);
    void clearBirthday();

    // Practice reminder.
    void startSample();
    Visit sampleVisit() const;
    std::optional<Visit> reaction(const SchedulerEvent& event) const;
    void answerSample(const SchedulerEvent& event);

    // Final step and goodbye.
    std::string setSpeech() const { return std::string(setSpeechText); }
    std::string setFinishTitle() const { return std::string(letsGoTitle); }
    bool setFinishProminent() const { return true; }
    std::vector<SetButton> setButtons() const;
    void press(SetButton::Action action);
    void browseCharacters() { sayGoodbye(true); }
    void finishWithGoodbye() { sayGoodbye(false); }
    // Cuts a goodbye that is being said short; nothing at any other time.
    void skipGoodbye() { leave(); }
    // The crew and settings the setup stands for now; changes nothing and may be called at any step.
    Result finish() const;

  private:
    template <class T> void assign(T& field, T value, OnboardingProperty property) {
        field = std::move(value);
        changes_.notify(property);
    }
    void after(double seconds, std::function<void(OnboardingModel&)> body);
    void clearEyesLine();
    void seed(const Crew& crew);
    void seatGuide();
    void sayEyesLine();
    void sayGoodbye(bool browse);
    void leave();
    void finishSetup();
    std::optional<Pack> practicePack() const;
    std::optional<std::string> guideTheme() const;
    bool isSelected(std::string_view theme) const;

    // Published.
    Step step_ = Step::hello;
    std::vector<std::string> selectedThemes_;
    std::map<std::string, std::string> picks_;
    bool limitHint_ = false;
    std::optional<std::string> changingTheme_;
    std::optional<std::string> hoveredPack_;
    bool cardHidden_ = false;
    bool addOnTapped_ = false;
    std::optional<std::string> eyesLine_;
    bool guideBounce_ = false;
    double bedtime_ = 0;
    std::map<std::string, double> mealTimes_;
    std::optional<int> birthdayMonth_;
    std::optional<int> birthdayDay_;
    bool startAtLogin_ = false;
    bool calendarAllowed_ = false;
    std::optional<std::string> waitingLink_;
    std::optional<Goodbye> goodbye_;
    std::optional<std::string> goodbyeLine_;
    bool endsInBrowse_ = false;
    bool goodbyeGrace_ = false;

    // Constant after the initializer.
    Catalog catalog_;
    std::vector<Pack> packs_;
    std::vector<std::string> availableThemes_;
    std::shared_ptr<StageClock> clock_;
    std::shared_ptr<StageModel> practiceStage_;
    Settings baseSettings_;

    // Stored.
    bool sampleAnswered_ = false;
    std::int64_t eyesTaps_ = 0;
    std::uint64_t eyesLineToken_ = 0;
    std::uint64_t bounceToken_ = 0;
    std::uint64_t goodbyeToken_ = 0;
    std::uint64_t graceToken_ = 0;

    Observable<OnboardingProperty> changes_;
    Observable<const std::string&> announcements_;
    // Delayed closures and the stage's callbacks hold this weakly.
    std::shared_ptr<OnboardingModel*> self_;
};

} // namespace wrenlings

template <> struct std::hash<wrenlings::OnboardingModel::TimingField> {
    std::size_t operator()(const wrenlings::OnboardingModel::TimingField& field) const noexcept {
        return field.hash();
    }
};
