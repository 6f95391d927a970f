#include "WrenlingsCore/Snapshot.h"

#include "WrenlingsCore/Calendar.h"

namespace wrenlings {

Snapshot Snapshot::at(Date date, const Calendar& calendar) {
    const DateComponents c = calendar.components(date);
    Snapshot snapshot;
    snapshot.now = date;
    // Summed in this order so that boundary hours compare exactly as the rules expect.
    snapshot.hour = double(c.hour) + double(c.minute) / 60.0 + double(c.second) / 3600.0;
    snapshot.weekday = c.weekday == 0 ? 1 : int(c.weekday);
    return snapshot;
}

} // namespace wrenlings
