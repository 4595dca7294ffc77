// The switch of a CD's catalogue to a new build, and the finishing of one
// that was cut off between its two renames.
#include "catalog/catalogue_switch.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "testsupport/scratch_dir.h"

namespace {

CdromConfig config_in(const ScratchDir& dir) {
  CdromConfig cfg{};
  std::snprintf(cfg.catalogue_dir, sizeof cfg.catalogue_dir, "%s", dir.path().c_str());
  return cfg;
}

// Every point at which a switch can be cut off: the marker is on disk, and
// each of the two renames has happened or not (the .dat's never before the
// .idx's; both done but the marker left).
TEST(CatalogueSwitch, ACutOffSwitchIsFinishedWithTheNewPair) {
  struct Case {
    const char* what;
    bool idx_renamed, dat_renamed;
  };
  for (const Case& c : {Case{"before the renames", false, false}, Case{"between the renames", true, false},
                        Case{"after the renames", true, true}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("switch");
    const CdromConfig cfg = config_in(dir);
    dir.write("CD.idx", c.idx_renamed ? "new index" : "old index");
    dir.write("CD.dat", c.dat_renamed ? "new records" : "old records");
    if (!c.idx_renamed) dir.write("CD.idx.new", "new index");
    if (!c.dat_renamed) dir.write("CD.dat.new", "new records");
    dir.write("CD.switch", "");
    ASSERT_TRUE(switch_interrupted(cfg, "CD"));

    EXPECT_EQ(finish_interrupted_switch(cfg, "CD"), 1);
    EXPECT_EQ(dir.read("CD.idx"), "new index");
    EXPECT_EQ(dir.read("CD.dat"), "new records");
    EXPECT_FALSE(file_exists(dir.path("CD.idx.new")));
    EXPECT_FALSE(file_exists(dir.path("CD.dat.new")));
    EXPECT_FALSE(switch_interrupted(cfg, "CD"));
  }
}

// Without the marker, work files are what a killed build left while it was
// still writing them: they are not put in place.
TEST(CatalogueSwitch, WorkFilesWithoutTheMarkerAreNotTrusted) {
  ScratchDir dir("switch");
  const CdromConfig cfg = config_in(dir);
  dir.write("CD.idx", "old index");
  dir.write("CD.dat", "old records");
  dir.write("CD.dat.new", "half a build");
  EXPECT_EQ(finish_interrupted_switch(cfg, "CD"), 0);
  EXPECT_EQ(dir.read("CD.idx"), "old index");
  EXPECT_EQ(dir.read("CD.dat"), "old records");
  EXPECT_EQ(dir.read("CD.dat.new"), "half a build");
}

TEST(CatalogueSwitch, BeginAndEndLeaveNoMarker) {
  ScratchDir dir("switch");
  const CdromConfig cfg = config_in(dir);
  ASSERT_EQ(begin_switch(cfg, "CD"), 0);
  EXPECT_TRUE(switch_interrupted(cfg, "CD"));
  ASSERT_EQ(end_switch(cfg, "CD"), 0);
  EXPECT_FALSE(switch_interrupted(cfg, "CD"));
}

}  // namespace
