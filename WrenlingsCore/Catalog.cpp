/*
 * Decodes and encodes the moments catalog: Catalog::fromJson reads the top-level keys and hands
 * each theme and moment object to ThemeDef and MomentDef, which hand their rule to Rule::fromJson,
 * each passing down a path naming its place in the document so decoding errors point at the member
 * concerned. The toJson methods walk the same tree back out, writing only the optional rule keys
 * that are set.
 */
#include "WrenlingsCore/Catalog.h"

namespace wrenlings {

namespace {

// A required object whose members all decode as T.
template <class T>
json::Result<std::map<std::string, T>> decodeMap(const json::Object& parent, std::string_view key) {
    // The member must be present and be an object; each of its members is decoded by T::fromJson,
    // with object.path() given to asMapOf as the base of the members' paths.
    json::Object object;
    WRENLINGS_TRY(object, parent.reqObject(key));
    return json::asMapOf<T>(object.value(), object.path(), "an object",
                            [](const json::Value& v, std::string p) { return T::fromJson(v, std::move(p)); });
}

// The members of a map written as one JSON object, each by its own toJson.
template <class T> json::Value objectOf(const std::map<std::string, T>& members) {
    // Starts from an empty object, so an empty map writes {} rather than null.
    json::Value out = json::Value::object();
    for (const auto& [id, member] : members)
        out[id] = member.toJson();
    return out;
}

// An absent optional writes no key at all.
template <class T> void putOptional(json::Value& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

} // namespace

json::Result<Rule> Rule::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    Rule rule;
    WRENLINGS_TRY(rule.trigger, object.optString("trigger"));
    WRENLINGS_TRY(rule.hours, object.optNumberArray("hours"));
    WRENLINGS_TRY(rule.days, object.optString("days"));
    WRENLINGS_TRY(rule.once, object.optString("once"));
    WRENLINGS_TRY(rule.everyActiveMinutes, object.optNumber("everyActiveMinutes"));
    WRENLINGS_TRY(rule.continuousActiveMinutes, object.optNumber("continuousActiveMinutes"));
    WRENLINGS_TRY(rule.afterActiveMinutes, object.optNumber("afterActiveMinutes"));
    WRENLINGS_TRY(rule.idleMinutes, object.optNumber("idleMinutes"));
    // The battery object is optional, but once present both below and charging are required.
    std::optional<json::Object> battery;
    WRENLINGS_TRY(battery, object.optObject("battery"));
    if (battery) {
        Battery b;
        WRENLINGS_TRY(b.below, battery->reqNumber("below"));
        WRENLINGS_TRY(b.charging, battery->reqBool("charging"));
        rule.battery = b;
    }
    WRENLINGS_TRY(rule.uptimeDays, object.optNumber("uptimeDays"));
    WRENLINGS_TRY(rule.diskFreePercentBelow, object.optNumber("diskFreePercentBelow"));
    WRENLINGS_TRY(rule.beforeBedtimeMinutes, object.optNumberArray("beforeBedtimeMinutes"));
    WRENLINGS_TRY(rule.afterBedtimeMinutes, object.optNumberArray("afterBedtimeMinutes"));
    WRENLINGS_TRY(rule.active, object.optBool("active"));
    WRENLINGS_TRY(rule.distractingAppMinutes, object.optNumber("distractingAppMinutes"));
    WRENLINGS_TRY(rule.calendarStartsInMinutes, object.optNumberArray("calendarStartsInMinutes"));
    WRENLINGS_TRY(rule.date, object.optString("date"));
    WRENLINGS_TRY(rule.withinMinutesOf, object.optNumberMap("withinMinutesOf"));
    return rule;
}

json::Value Rule::toJson() const {
    json::Value out = json::Value::object();
    putOptional(out, "trigger", trigger);
    putOptional(out, "hours", hours);
    putOptional(out, "days", days);
    putOptional(out, "once", once);
    putOptional(out, "everyActiveMinutes", everyActiveMinutes);
    putOptional(out, "continuousActiveMinutes", continuousActiveMinutes);
    putOptional(out, "afterActiveMinutes", afterActiveMinutes);
    putOptional(out, "idleMinutes", idleMinutes);
    // Battery has no toJson of its own, so its two fields are written here as the nested object
    // fromJson reads back.
    if (battery)
        out["battery"] = json::Value{{"below", battery->below}, {"charging", battery->charging}};
    putOptional(out, "uptimeDays", uptimeDays);
    putOptional(out, "diskFreePercentBelow", diskFreePercentBelow);
    putOptional(out, "beforeBedtimeMinutes", beforeBedtimeMinutes);
    putOptional(out, "afterBedtimeMinutes", afterBedtimeMinutes);
    putOptional(out, "active", active);
    putOptional(out, "distractingAppMinutes", distractingAppMinutes);
    putOptional(out, "calendarStartsInMinutes", calendarStartsInMinutes);
    putOptional(out, "date", date);
    putOptional(out, "withinMinutesOf", withinMinutesOf);
    return out;
}

json::Result<MomentDef> MomentDef::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    MomentDef def;
    // label and about are required strings; a moment without either fails.
    WRENLINGS_TRY(def.label, object.reqString("label"));
    WRENLINGS_TRY(def.about, object.reqString("about"));
    // required hands back the raw member, which Rule::fromJson turns into an object itself, with
    // pathOf("rule") as its location.
    const json::Value* rule = nullptr;
    WRENLINGS_TRY(rule, object.required("rule"));
    WRENLINGS_TRY(def.rule, Rule::fromJson(*rule, object.pathOf("rule")));
    return def;
}

json::Value MomentDef::toJson() const {
    return {{"label", label}, {"about", about}, {"rule", rule.toJson()}};
}

json::Result<ThemeDef> ThemeDef::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    ThemeDef theme;
    WRENLINGS_TRY(theme.name, object.reqString("name"));
    WRENLINGS_TRY(theme.about, object.reqString("about"));
    // A theme with no moments still needs an empty moments object.
    WRENLINGS_TRY(theme.moments, decodeMap<MomentDef>(object, "moments"));
    return theme;
}

json::Value ThemeDef::toJson() const {
    return {{"name", name}, {"about", about}, {"moments", objectOf(moments)}};
}

std::optional<Catalog::MomentLookup> Catalog::moment(std::string_view id) const {
    // With the same id in themes "a" and "b" and not universal, the answer is theme "a". The maps
    // are keyed by std::string, hence the temporary string for each find.
    if (const auto it = universal.find(std::string(id)); it != universal.end())
        return MomentLookup{std::nullopt, it->second};
    for (const auto& [themeID, theme] : themes) {
        if (const auto it = theme.moments.find(std::string(id)); it != theme.moments.end())
            return MomentLookup{themeID, it->second};
    }
    return std::nullopt;
}

std::set<std::string> Catalog::requiredMoments(std::string_view theme) const {
    std::set<std::string> ids;
    // The set drops ids a theme shares with the universal moments.
    for (const auto& [id, moment] : universal)
        ids.insert(id);
    if (const auto it = themes.find(std::string(theme)); it != themes.end())
        for (const auto& [id, moment] : it->second.moments)
            ids.insert(id);
    return ids;
}

json::Result<Catalog> Catalog::fromJson(const json::Value& value) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value));
    Catalog catalog;
    WRENLINGS_TRY(catalog.format, object.reqInt("format"));
    const json::Value* lines = nullptr;
    // linesPerMoment is required, then decoded by asIntMap with "linesPerMoment" as its path.
    WRENLINGS_TRY(lines, object.required("linesPerMoment"));
    WRENLINGS_TRY(catalog.linesPerMoment, json::asIntMap(*lines, "linesPerMoment"));
    // universal and themes are both required objects, so a catalog without themes still carries an
    // empty themes object.
    WRENLINGS_TRY(catalog.universal, decodeMap<MomentDef>(object, "universal"));
    WRENLINGS_TRY(catalog.themes, decodeMap<ThemeDef>(object, "themes"));
    return catalog;
}

json::Result<Catalog> Catalog::decode(std::string_view bytes) {
    return json::decode<Catalog>(bytes);
}

json::Result<Catalog> Catalog::load(const std::filesystem::path& file) {
    return json::load<Catalog>(file);
}

json::Value Catalog::toJson() const {
    // format and linesPerMoment are written as they are; the two maps of definitions go through
    // objectOf so each entry uses its own toJson.
    return {{"format", format},
            {"linesPerMoment", linesPerMoment},
            {"universal", objectOf(universal)},
            {"themes", objectOf(themes)}};
}

} // namespace wrenlings
