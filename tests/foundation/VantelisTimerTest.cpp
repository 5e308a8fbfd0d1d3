/*
 * Tests VantelisTimer, a process-wide tree of named timing sections: push and pop move the global
 * `current` pointer down and up from the root `top`, scoped VantelisTimer objects record one
 * measure under the section current when they start, and SectionInfo nodes hold sums that several
 * report formats print. Push and pop take effect only on the main thread outside parallel regions,
 * while scoped timers record from any thread. The tree outlives each test, so tests use section
 * names of their own and the fixture resets only the current pointer. Some tests build standalone
 * SectionInfo trees with set totals to check report text exactly.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <omp.h>

#include "hebase/Timer.h"
#include "hebase/VantelisTimer.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/ParallelFor.h"

using namespace vantelis;

namespace {

using Section = VantelisTimer::SectionInfo;

// Looks up a direct child without creating it, unlike getSubSection, and returns nullptr when it
// is absent.
const Section* child(const Section& parent, const std::string& name)
{
  auto found = parent.subSections.find(name);
  return found == parent.subSections.end() ? nullptr : &found->second;
}

// Captures one section's report line at the given indent.
std::string lineOf(const Section& section, int indent)
{
  std::ostringstream out;
  section.printTopMeasureSummary(indent, out);
  return out.str();
}

// Each test starts at the root of the timing tree, whatever sections other
// tests left open, and restores them afterwards.
class VantelisTimerTest : public ::testing::Test
{
protected:
  // Starting at the root keeps sections other tests left open from changing where pushes land;
  // TearDown puts the pointer back.
  void SetUp() override
  {
    saved = VantelisTimer::current;
    VantelisTimer::current = &VantelisTimer::top;
  }
  void TearDown() override { VantelisTimer::current = saved; }

private:
  Section* saved = nullptr;
};

} // namespace

TEST_F(VantelisTimerTest, DurationTextSwitchesToMinutesAtSixtyOneSeconds)
{
  struct Case
  {
    int64_t micros;
    const char* plain;
    const char* withUnits;
  };
  // Fractions are truncated, so 1234567 gives 1.234; 60999999 still reads as seconds, and from
  // 61000000 the text turns to m:ss.t, so 754321000, which is 754.321 s, shows as 12:34.3 and,
  // with units, adds the whole 754 seconds.
  const Case cases[] = {
      {0, "0.000", "0.000 secs"},
      {1234567, "1.234", "1.234 secs"},
      {60999999, "60.999", "60.999 secs"},
      {61000000, "1:01.0", "1:01.0 mm:ss ( 61 secs)"},
      {754321000, "12:34.3", "12:34.3 mm:ss ( 754 secs)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VantelisTimer::getDurationAsString(c.micros, false), c.plain) << c.micros;
    EXPECT_EQ(VantelisTimer::getDurationAsString(c.micros, true), c.withUnits) << c.micros;
  }
}

TEST_F(VantelisTimerTest, PushedSectionsNestAndReuseByName)
{
  VantelisTimer::push("NestOuter");
  VantelisTimer::push("NestInner");
  VantelisTimer::pop();
  // Pushing a name the current section already holds reuses that child, so NestInner's count
  // reaches 2.
  VantelisTimer::push("NestInner");
  VantelisTimer::pop(2);
  EXPECT_EQ(VantelisTimer::current, &VantelisTimer::top);

  const Section* outer = child(VantelisTimer::top, "NestOuter");
  ASSERT_NE(outer, nullptr);
  const Section* inner = child(*outer, "NestInner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->count, 1);
  EXPECT_EQ(inner->count, 2);
  // Sections opened by push are single-threaded, unlike sections that scoped timers create.
  EXPECT_FALSE(outer->multiThreaded);
  EXPECT_FALSE(inner->multiThreaded);
  EXPECT_EQ(inner->parent, outer);
  // getSum takes a dot-separated path from the root, and the empty path names the root itself.
  EXPECT_EQ(VantelisTimer::getSum("NestOuter.NestInner"), inner->totalTime);
  EXPECT_EQ(VantelisTimer::getSum(""), VantelisTimer::top.totalTime);
}

TEST_F(VantelisTimerTest, PopAtTheRootThrowsAndChangesNothing)
{
  try {
    VantelisTimer::pop();
    FAIL() << "pop at the root did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "already at top. current name=all");
  }
  EXPECT_EQ(VantelisTimer::current, &VantelisTimer::top);
  // Counts of zero or below pop nothing and do not throw.
  VantelisTimer::pop(0);
  VantelisTimer::pop(-3);
}

TEST_F(VantelisTimerTest, PathLookupNamesTheMissingPart)
{
  VantelisTimer::push("PathOuter");
  VantelisTimer::pop();
  try {
    VantelisTimer::getSum("PathOuter.nope");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message names the missing part and the path resolved so far, which ends in a dot once
    // any part was found.
    EXPECT_STREQ(e.what(), "missing nope in PathOuter.");
  }
  try {
    VantelisTimer::getSum("absentRoot");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "missing absentRoot in ");
  }
}

TEST_F(VantelisTimerTest, PushAndPopOffTheMainThreadDoNothingWhileScopedTimersRecord)
{
  VantelisTimer::push("WorkerParent");
  std::thread worker([] {
    // Off the main thread push and pop are ignored, so even popping twice does not throw or move
    // the main thread's current section.
    VantelisTimer::push("WorkerPushed");
    VantelisTimer::pop();
    VantelisTimer::pop();
    // A scoped timer in the worker still records, under the main thread's current section, and
    // marks the new child multi-threaded.
    VantelisTimer scoped("WorkerScoped");
  });
  worker.join();
  const Section* parent = VantelisTimer::current;
  VantelisTimer::pop();

  EXPECT_EQ(parent->name, "WorkerParent");
  EXPECT_EQ(child(*parent, "WorkerPushed"), nullptr);
  EXPECT_EQ(child(VantelisTimer::top, "WorkerPushed"), nullptr);
  const Section* scoped = child(*parent, "WorkerScoped");
  ASSERT_NE(scoped, nullptr);
  EXPECT_EQ(scoped->count, 1);
  EXPECT_TRUE(scoped->multiThreaded);
  EXPECT_EQ(parent->count, 1);
}

TEST_F(VantelisTimerTest, PushAndPopInsideParallelRegionDoNothing)
{
  const int savedThreads = omp_get_max_threads();
  // Two threads make parallelFor open a real parallel region; sawActiveRegion proves it did, since
  // otherwise push and pop would take effect.
  omp_set_num_threads(2);
  VantelisTimer::push("RegionParent");
  bool sawActiveRegion = false;
  parallelFor(0, 8, [&](int64_t) {
    if (omp_in_parallel())
      sawActiveRegion = true;
    VantelisTimer::push("RegionPushed");
    VantelisTimer::pop();
    VantelisTimer scoped("RegionScoped");
  });
  const Section* parent = VantelisTimer::current;
  VantelisTimer::pop();
  // Restores the thread count before any assertion can end the test early.
  omp_set_num_threads(savedThreads);

  ASSERT_TRUE(sawActiveRegion);
  EXPECT_EQ(parent->name, "RegionParent");
  EXPECT_EQ(child(*parent, "RegionPushed"), nullptr);
  const Section* scoped = child(*parent, "RegionScoped");
  ASSERT_NE(scoped, nullptr);
  EXPECT_EQ(scoped->count, 8);
}

TEST_F(VantelisTimerTest, ScopedTimerRecordsUnderSectionCurrentAtItsStart)
{
  VantelisTimer::push("ScopeHolder");
  // The timer binds to ScopeHolder when constructed, so stopping it after the pop still records
  // there and not at the root.
  VantelisTimer timer("ScopeLeaf");
  VantelisTimer::pop();
  timer.stop();
  // A second stop adds no further measure.
  timer.stop();
  const Section* holder = child(VantelisTimer::top, "ScopeHolder");
  ASSERT_NE(holder, nullptr);
  const Section* leaf = child(*holder, "ScopeLeaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->count, 1);
  EXPECT_EQ(child(VantelisTimer::top, "ScopeLeaf"), nullptr);

  VantelisTimer::push("ScopeHolder");
  {
    VantelisTimer restarted("ScopeLeaf");
    // restart ends the ScopeLeaf measure in the existing child, raising its count to 2, and begins
    // ScopeOther, which is recorded when the scope ends.
    restarted.restart("ScopeOther");
  }
  VantelisTimer::pop();
  EXPECT_EQ(leaf->count, 2);
  EXPECT_EQ(child(*holder, "ScopeOther")->count, 1);
}

TEST_F(VantelisTimerTest, ReportLineShowsMeanDeviationCountAndCpuShare)
{
  Section section("op");
  section.multiThreaded = false;
  // Two measures of 1 s and 2 s.
  section.totalTime = 3000000;
  section.count = 2;
  // Squares are in microseconds squared, 1e12 plus 4e12; the mean is 1.5 s, the deviation
  // sqrt(5e12 / 2 - 1.5e6 squared) = 0.5e6, printed 0.500, and the CPU share 1.5 / 3 = 50%, with
  // indent 1 giving "--- ".
  section.sumSquaredTimes = 5000000000000LL;
  section.totalCpuTime = 1500000;
  EXPECT_EQ(lineOf(section, 1),
            "--- op=3.000 (secs) ( 1.500+-0.500 X 2)   [CPU: 1.500, 50.00%]\n");
  EXPECT_EQ(lineOf(section, 0).substr(0, 3), "op=");

  section.count = 1;
  section.totalTime = 2500000;
  section.sumSquaredTimes = 6250000000000LL;
  section.totalCpuTime = 5000000;
  // A single measure prints without a deviation, CPU time above wall time gives 200%, and a
  // multi-threaded section carries "[MT]".
  section.multiThreaded = true;
  EXPECT_EQ(lineOf(section, 2),
            "------ [MT] op=2.500 (secs) ( 2.500 X 1)   [CPU: 5.000, 200.00%]\n");

  // A fresh section is multi-threaded with no measures, so its CPU share is 0 over 0 and prints as
  // nan.
  Section never("idle");
  const std::string idle = lineOf(never, 0);
  EXPECT_EQ(idle.rfind("[MT] idle=0.000 (secs) (0)   [CPU: 0.000, ", 0), 0u) << idle;
  EXPECT_NE(idle.find("nan%]"), std::string::npos) << idle;
}

TEST_F(VantelisTimerTest, FilteredReportShowsUnaccountedTimeOnlyForPushedTrees)
{
  Section root("r");
  root.multiThreaded = false;
  root.totalTime = 5000000;
  root.count = 1;
  Section* pushed = root.getSubSection("c");
  pushed->multiThreaded = false;
  pushed->totalTime = 2000000;
  pushed->count = 1;

  std::ostringstream full;
  // Unaccounted time is the section's total minus its children's: 5 - 2 = 3 seconds.
  root.printMeasureSummary("", full, true, 0);
  const std::string text = full.str();
  EXPECT_NE(text.find("\n--- c=2.000 (secs)"), std::string::npos) << text;
  EXPECT_NE(text.find("\nUnaccounted=3.000 (secs)\n"), std::string::npos) << text;
  // A pushed section without sub-sections accounts for none of its time.
  EXPECT_NE(text.find("\n--- Unaccounted=2.000 (secs)\n"), std::string::npos) << text;

  // A fresh sub-section is multi-threaded, and once the root holds one, its Unaccounted line is no
  // longer printed.
  root.getSubSection("scoped");
  std::ostringstream flagged;
  root.printMeasureSummary("", flagged, true, 0);
  EXPECT_EQ(flagged.str().find("Unaccounted=3.000"), std::string::npos) << flagged.str();
}

TEST_F(VantelisTimerTest, FilteredSubtreeReportExactText)
{
  Section root("r");
  root.multiThreaded = false;
  root.totalTime = 5000000;
  root.count = 1;
  Section* pushed = root.getSubSection("c");
  pushed->multiThreaded = false;
  pushed->totalTime = 2000000;
  pushed->count = 1;
  pushed->totalCpuTime = 1000000;

  std::ostringstream out;
  // With the subtree flag, the match prints at the given indent, its children one level deeper,
  // and each Unaccounted line after its section's children; the root's CPU time of 0 gives 0.00%.
  root.printMeasureSummary("r", out, true, 1);
  EXPECT_EQ(out.str(),
            "--- r=5.000 (secs) ( 5.000 X 1)   [CPU: 0.000, 0.00%]\n"
            "------ c=2.000 (secs) ( 2.000 X 1)   [CPU: 1.000, 50.00%]\n"
            "------ Unaccounted=2.000 (secs)\n"
            "--- Unaccounted=3.000 (secs)\n");

  // Without the subtree flag only the matching section prints, with its own
  // unaccounted time; the children are searched but do not match.
  std::ostringstream alone;
  root.printMeasureSummary("r", alone, false, 0);
  EXPECT_EQ(alone.str(),
            "r=5.000 (secs) ( 5.000 X 1)   [CPU: 0.000, 0.00%]\n"
            "Unaccounted=3.000 (secs)\n");
}

TEST_F(VantelisTimerTest, FlatEntriesMergeLeavesAndKeepTheFirstTag)
{
  Section root("r");
  Section* first = root.getSubSection("a")->getSubSection("x");
  first->totalTime = 1000000;
  first->sumSquaredTimes = 1000000000000LL;
  first->count = 1;
  first->totalCpuTime = 500000;
  Section* second = root.getSubSection("b")->getSubSection("x");
  second->multiThreaded = false;
  second->totalTime = 2000000;
  second->sumSquaredTimes = 4000000000000LL;
  second->count = 1;
  second->totalCpuTime = 1000000;
  root.getSubSection("b")->getSubSection("y")->count = 0;

  std::map<std::string, Section> flat;
  // The two x leaves merge into one entry: 1 + 2 seconds, count 2, squares 5e12, so a mean of 1.5
  // and deviation 0.5, keeping the [MT] tag of the x under a; the empty y still gets an entry, and
  // only leaves enter, so the map holds 2.
  root.addToFlat(flat);
  std::ostringstream out;
  for (const auto& entry : flat)
    entry.second.printMeasuresSummary(0, out);
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "[MT] x=3.000 (secs) ( 1.500+-0.500 X 2)   [CPU: 1.500, 50.00%]\n");
  EXPECT_EQ(text.rfind("[MT] y=0.000 (secs) (0)   [CPU: 0.000, "), text.find('\n') + 1)
      << text;
  EXPECT_EQ(flat.size(), 2u);
}

TEST_F(VantelisTimerTest, FilteredReportFindsEveryMatchAtTheGivenIndent)
{
  Section root("r");
  root.getSubSection("a")->getSubSection("x");
  root.getSubSection("b")->getSubSection("x")->getSubSection("deep");
  std::ostringstream out;
  // Without the subtree flag, every x at any depth prints at indent 0 and none of its children do.
  root.printMeasureSummary("x", out, false, 0);
  const std::string text = out.str();
  std::regex line("\\[MT\\] x=");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                          std::sregex_iterator()),
            2)
      << text;
  EXPECT_EQ(text.find("deep"), std::string::npos);
  EXPECT_EQ(text.find("---"), std::string::npos);

  std::ostringstream subtree;
  // With the flag, b prints at indent 0, its x one level deeper and deep below that.
  root.printMeasureSummary("b", subtree, true, 0);
  EXPECT_NE(subtree.str().find("--- [MT] x="), std::string::npos) << subtree.str();
  EXPECT_NE(subtree.str().find("------ [MT] deep="), std::string::npos) << subtree.str();

  std::ostringstream none;
  root.printMeasureSummary("nothing", none, true, 0);
  EXPECT_EQ(none.str(), "");
}

TEST_F(VantelisTimerTest, TreeReportOmitsRootAndIndentsByDepth)
{
  VantelisTimer::push("TreeTop");
  VantelisTimer::push("TreeChild");
  VantelisTimer::pop(2);
  std::ostringstream out;
  VantelisTimer::printMeasuresSummary(out);
  // The leading newline lets "\nTreeTop" match even as the first line; the root "all" is left out
  // and its children start at indent 0.
  const std::string text = "\n" + out.str();
  EXPECT_EQ(text.find("all="), std::string::npos);
  EXPECT_NE(text.find("\nTreeTop=0."), std::string::npos) << text;
  EXPECT_NE(text.find("\n--- TreeChild=0."), std::string::npos) << text;
}

TEST_F(VantelisTimerTest, FlatSummarySumsLeavesAcrossParents)
{
  for (const char* parent : {"FlatA", "FlatB"}) {
    VantelisTimer::push(parent);
    VantelisTimer leaf("FlatLeaf");
    // Stopped before the pop, so each measure lands under its own parent.
    leaf.stop();
    VantelisTimer::pop();
  }
  std::ostringstream out;
  VantelisTimer::printMeasuresSummaryFlat(out);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Flat summary:\n", 0), 0u);
  const size_t first = text.find("[MT] FlatLeaf=");
  ASSERT_NE(first, std::string::npos) << text;
  // The two FlatLeaf leaves merge into one line with 2 measures, and their parents, not being
  // leaves, are left out.
  EXPECT_EQ(text.find("[MT] FlatLeaf=", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find(" X 2)", first), std::string::npos) << text;
  EXPECT_EQ(text.find("FlatA="), std::string::npos) << text;
}

TEST_F(VantelisTimerTest, OverviewListsTheWellKnownSectionsInFixedOrder)
{
  // Opened in the reverse of the overview's order; only this test uses them.
  for (const char* name : {"data-decrypt", "model-encrypt"}) {
    VantelisTimer::push(name);
    VantelisTimer::pop();
  }
  // Times are set by hand so the report text is exact.
  Section* encrypt = VantelisTimer::top.find("model-encrypt", "");
  encrypt->totalTime = 1500000;
  // model-encrypt has no children, so all of its 1.5 s is unaccounted.
  encrypt->sumSquaredTimes = 2250000000000LL;
  encrypt->count = 1;
  encrypt->totalCpuTime = 1500000;
  // At most 100 microseconds unaccounted are not reported.
  Section* decrypt = VantelisTimer::top.find("data-decrypt", "");
  decrypt->totalTime = 100;
  decrypt->sumSquaredTimes = 10000;
  decrypt->count = 1;
  decrypt->totalCpuTime = 0;

  std::ostringstream out;
  VantelisTimer::printOverview(out);
  // The output follows the overview's fixed order, not the order the sections were pushed.
  EXPECT_EQ(out.str(),
            "Timing statistics overview:\n"
            "model-encrypt=1.500 (secs) ( 1.500 X 1)   [CPU: 1.500, 100.00%]\n"
            "Unaccounted=1.500 (secs)\n"
            "data-decrypt=0.000 (secs) ( 0.000 X 1)   [CPU: 0.000, 0.00%]\n");
}

TEST_F(VantelisTimerTest, ScopedTimersFromManyThreadsCountEveryMeasure)
{
  VantelisTimer::push("ManyThreads");
  // 64 concurrent scoped timers under one parent must all be counted, with no update lost.
  parallelFor(0, 64, [](int64_t) {
    VantelisTimer timer("ManyLeaf");
  });
  const Section* parent = VantelisTimer::current;
  VantelisTimer::pop();
  EXPECT_EQ(child(*parent, "ManyLeaf")->count, 64);
}

TEST_F(VantelisTimerTest, RecursiveAddMergesAndCopiesSubtrees)
{
  Section target("t");
  target.getSubSection("shared")->count = 1;
  Section source("s");
  source.count = 3;
  source.getSubSection("shared")->count = 2;
  source.getSubSection("only")->getSubSection("leaf")->count = 5;
  // addRecursive adds counts node by node, 0 + 3 and 1 + 2, and copies subtrees the target lacks,
  // with parent pointers set to the copied nodes.
  target.addRecursive(source);
  EXPECT_EQ(target.count, 3);
  EXPECT_EQ(child(target, "shared")->count, 3);
  const Section* copied = child(target, "only");
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->parent, &target);
  EXPECT_EQ(child(*copied, "leaf")->parent, copied);
  EXPECT_EQ(child(*copied, "leaf")->count, 5);
  // findDescendent searches below the first level and returns nullptr when nothing matches.
  EXPECT_EQ(target.findDescendent("leaf"), child(*copied, "leaf"));
  EXPECT_EQ(target.findDescendent("absent"), nullptr);
}

TEST_F(VantelisTimerTest, StopwatchWritesElapsedMicroseconds)
{
  // The -1 start shows the timer wrote the value when its scope ended.
  int64_t elapsed = -1;
  {
    Timer timer(elapsed);
  }
  EXPECT_GE(elapsed, 0);
}

TEST_F(VantelisTimerTest, StateDumpListsCurrentSectionUpToTheRoot)
{
  VantelisTimer::push("StateOuter");
  VantelisTimer::push("StateInner");
  testing::internal::CaptureStdout();
  // printState writes the current section and each parent up to the root to stdout.
  VantelisTimer::printState("label");
  const std::string text = testing::internal::GetCapturedStdout();
  VantelisTimer::pop(2);
  EXPECT_EQ(text, "VantelisTimer state: label\nStateInner\nStateOuter\nall\n");
}

TEST_F(VantelisTimerTest, ScopedSectionClosesOnEveryExitAndNeverThrows)
{
  {
    // Each ScopedTimerSection pushes on construction and pops on destruction, so they close in
    // reverse order.
    ScopedTimerSection outer("ScopedOuter");
    ScopedTimerSection inner("ScopedInner");
    EXPECT_EQ(VantelisTimer::current->name, "ScopedInner");
  }
  EXPECT_EQ(VantelisTimer::current, &VantelisTimer::top);
  const Section* outer = child(VantelisTimer::top, "ScopedOuter");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(child(*outer, "ScopedInner"), nullptr);
  EXPECT_EQ(outer->count, 1);
  EXPECT_FALSE(outer->multiThreaded);

  try {
    ScopedTimerSection section("ScopedThrowing");
    // The section pops during unwinding and its measure still counts.
    throw std::runtime_error("operation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(VantelisTimer::current, &VantelisTimer::top);
  ASSERT_NE(child(VantelisTimer::top, "ScopedThrowing"), nullptr);
  EXPECT_EQ(child(VantelisTimer::top, "ScopedThrowing")->count, 1);

  // Someone closed the section early: the closing pop finds the root, and a
  // destructor must not throw it.
  EXPECT_NO_THROW({
    ScopedTimerSection section("ScopedClosedEarly");
    VantelisTimer::pop();
  });
  EXPECT_EQ(VantelisTimer::current, &VantelisTimer::top);
}
