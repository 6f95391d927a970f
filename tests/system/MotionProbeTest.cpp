#include "system/MotionProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wrenlings {
namespace {

// Without the GNOME schema (or with a schema folder that holds none) the setting reads as unknown instead of
// GSettings aborting the process.
TEST(MotionProbe, AMissingSchemaReadsAsUnknown) {
    setenv("GSETTINGS_SCHEMA_DIR", "/nonexistent-wrenlings-schemas", 1);
    setenv("XDG_DATA_DIRS", "/nonexistent-wrenlings-data", 1);
    EXPECT_FALSE(MotionProbe::reduceMotion().has_value());
}

} // namespace
} // namespace wrenlings
