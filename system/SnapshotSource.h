#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Snapshot.h"

namespace wrenlings {

// Where the scheduler's readings of the machine come from.
class SnapshotSource {
  public:
    virtual ~SnapshotSource() = default;
    virtual Snapshot capture(Date now) = 0;
};

} // namespace wrenlings
