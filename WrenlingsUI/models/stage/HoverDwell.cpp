/*
 * moved stamps the entry time on the first inside report and clears it, with the peek flag, on
 * leaving. shouldPeek then fires once the stamp is at least threshold old.
 */
#include "WrenlingsUI/models/stage/HoverDwell.h"

namespace wrenlings {

bool HoverDwell::moved(bool inside, Date at) {
    if (!inside) {
        enteredAt.reset();
        peeked = false;
        return false;
    }
    if (enteredAt) {
        return false;
    }
    enteredAt = at;
    return true;
}

bool HoverDwell::shouldPeek(bool inside, Date at) {
    if (!inside || !enteredAt || peeked || !(at.secondsSince(*enteredAt) >= threshold)) {
        return false;
    }
    peeked = true;
    return true;
}

} // namespace wrenlings
