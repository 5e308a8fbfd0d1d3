/*
 * Keeps a process-wide tree of named timing sections rooted at top; each section holds total and
 * squared wall times, a count and CPU time. Two paths feed the tree. Scoped VantelisTimer objects
 * add one measure, on stop, to a child of the current section. The static push and pop move
 * current down and up the tree, but only on the main thread outside an OpenMP parallel region;
 * calls from anywhere else are ignored. Children are found by name, so repeated use of one name
 * accumulates into the same node, and the printers walk the children in name order.
 */
#include "hebase/VantelisTimer.h"

#include "hebase/utils/DecimalText.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <omp.h>

namespace vantelis {

// Captured during this file's static initialisation, so the main thread is whichever thread ran
// that initialisation.
std::thread::id MainThreadId::mainThreadId = std::this_thread::get_id();

VantelisTimer::SectionInfo VantelisTimer::top("all");
// Starts at the root; push and pop are the only code here that move it.
VantelisTimer::SectionInfo* VantelisTimer::current = &VantelisTimer::top;
bool VantelisTimer::multiThreadMode = false;

namespace {

int64_t microsSince(const VantelisTimer::Clock::time_point& start,
                    const VantelisTimer::Clock::time_point& now)
{
  return std::chrono::duration_cast<std::chrono::microseconds>(now - start)
      .count();
}

// An indent of 2 gives "------ "; an indent of 0 or less gives nothing.
std::string indentPrefix(int indent)
{
  std::string prefix;
  if (indent > 0) {
    for (int i = 0; i < indent; ++i)
      prefix += "---";
    prefix += " ";
  }
  return prefix;
}

} // namespace

// ---------------------------------------------------------------- SectionInfo

VantelisTimer::SectionInfo::SectionInfo(const std::string& name) : name(name) {}

// Copying the map copies each child through this constructor, so parents are repaired at every
// depth; the copied children would otherwise still point at the source. The mutex is not copied,
// and each copy has its own.
VantelisTimer::SectionInfo::SectionInfo(const SectionInfo& other)
{
  std::lock_guard<std::mutex> guard(other.mutex);
  name = other.name;
  totalTime = other.totalTime;
  sumSquaredTimes = other.sumSquaredTimes;
  count = other.count;
  totalCpuTime = other.totalCpuTime;
  multiThreaded = other.multiThreaded;
  startTime = other.startTime;
  startCpuTime = other.startCpuTime;
  subSections = other.subSections;
  for (auto& child : subSections)
    child.second.parent = this;
}

void VantelisTimer::SectionInfo::addMeasure(const Clock::time_point& start,
                                            int64_t startCpu)
{
  const Clock::time_point now = Clock::now();
  const int64_t cpuNow = getProcessCPUTime();
  const int64_t wall = microsSince(start, now);
  // CPU time arrives in nanoseconds and is divided by 1000 to match the microsecond wall time. It
  // is process-wide, so work done by other threads counts too.
  const int64_t cpu = (cpuNow - startCpu) / 1000;
  std::lock_guard<std::mutex> guard(mutex);
  totalTime += wall;
  count += 1;
  // The sum of squares lets the printer derive a deviation without keeping every measure.
  sumSquaredTimes += wall * wall;
  totalCpuTime += cpu;
}

// Only the statistics merge; the name, children and multi-threaded flag stay as they are.
void VantelisTimer::SectionInfo::add(const SectionInfo& other)
{
  std::lock_guard<std::mutex> guard(mutex);
  count += other.count;
  totalTime += other.totalTime;
  sumSquaredTimes += other.sumSquaredTimes;
  totalCpuTime += other.totalCpuTime;
}

void VantelisTimer::SectionInfo::addRecursive(const SectionInfo& other)
{
  // add locks and unlocks before this lock is taken; std::mutex is not recursive, so add cannot be
  // called while the lock is held.
  add(other);
  std::lock_guard<std::mutex> guard(mutex);
  for (const auto& child : other.subSections) {
    auto mine = subSections.find(child.first);
    if (mine != subSections.end()) {
      mine->second.addRecursive(child.second);
    } else {
      // A child missing here is copied whole, its descendants repaired by the copy constructor,
      // and then attached to this node.
      auto inserted = subSections.emplace(child.first, child.second);
      inserted.first->second.parent = this;
    }
  }
}

VantelisTimer::SectionInfo*
VantelisTimer::SectionInfo::getSubSection(const std::string& subName)
{
  std::lock_guard<std::mutex> guard(mutex);
  // A section is default-constructed on first use; a null parent marks a fresh node, which is then
  // named and attached. std::map nodes never move, so the returned pointer stays valid.
  auto found = subSections.try_emplace(subName).first;
  SectionInfo& sub = found->second;
  if (sub.parent == nullptr) {
    sub.parent = this;
    sub.name = subName;
  }
  return &sub;
}

VantelisTimer::SectionInfo*
VantelisTimer::SectionInfo::find(const std::string& path, const std::string& prefix)
{
  // Descends one dotted component per call; prefix collects the components passed so far, for the
  // error text. For example, "a.b" with no b under a throws "missing b in a.".
  if (path.empty())
    return this;
  const size_t dot = path.find('.');
  const std::string head = path.substr(0, dot);
  const std::string rest = dot == std::string::npos ? "" : path.substr(dot + 1);
  auto found = subSections.find(head);
  if (found == subSections.end())
    throw std::invalid_argument("missing " + head + " in " + prefix);
  return found->second.find(rest, prefix + head + ".");
}

const VantelisTimer::SectionInfo*
VantelisTimer::SectionInfo::findDescendent(const std::string& subName) const
{
  // Checks the direct children first, then each subtree depth-first in name order, returning the
  // first match.
  auto direct = subSections.find(subName);
  if (direct != subSections.end())
    return &direct->second;
  for (const auto& child : subSections) {
    const SectionInfo* found = child.second.findDescendent(subName);
    if (found != nullptr)
      return found;
  }
  return nullptr;
}

void VantelisTimer::SectionInfo::addToFlat(std::map<std::string, SectionInfo>& flat) const
{
  // Only leaves enter the flat map, and leaves that share a name anywhere in the tree are summed.
  if (!subSections.empty()) {
    for (const auto& child : subSections)
      child.second.addToFlat(flat);
    return;
  }
  auto existing = flat.find(name);
  if (existing != flat.end()) {
    existing->second.add(*this);
    return;
  }
  // A new entry copies the statistics but not the children, so it prints as a leaf.
  SectionInfo& entry = flat.try_emplace(name, name).first->second;
  entry.totalTime = totalTime;
  entry.sumSquaredTimes = sumSquaredTimes;
  entry.count = count;
  entry.totalCpuTime = totalCpuTime;
  entry.multiThreaded = multiThreaded;
}

void VantelisTimer::SectionInfo::printTopMeasureSummary(int indent,
                                                        std::ostream& out) const
{
  out << indentPrefix(indent);
  if (multiThreaded)
    out << "[MT] ";
  out << name << "=" << getDurationAsString(totalTime, false) << " (secs)";
  if (count == 0) {
    out << " (0)";
  } else {
    // Example: times of 1 s and 3 s give a mean of 2 s, a squared sum of 10, and a variance of
    // 10/2 - 4 = 1, so the deviation is 1 s.
    const double mean = static_cast<double>(totalTime) / static_cast<double>(count);
    out << " ( " << getDurationAsString(static_cast<int64_t>(mean), false);
    if (count > 1) {
      const double variance =
          static_cast<double>(sumSquaredTimes) / static_cast<double>(count) -
          mean * mean;
      // Rounding can make the variance slightly negative, so it is clamped to 0 before the square
      // root.
      const int64_t deviation =
          variance > 0 ? static_cast<int64_t>(std::sqrt(variance)) : 0;
      out << "+-" << getDurationAsString(deviation, false);
    }
    out << " X " << count << ")";
  }
  // A percentage of wall time; because CPU time is process-wide, several threads can push it above
  // 100%.
  const double ratio =
      static_cast<double>(totalCpuTime) / static_cast<double>(totalTime) * 100;
  out << "   [CPU: " << getDurationAsString(totalCpuTime, false) << ", "
      << std::fixed << std::setprecision(2) << ratio << "%]" << std::endl;
}

void VantelisTimer::SectionInfo::printMeasuresSummary(int indent,
                                                      std::ostream& out) const
{
  // A negative indent skips this node's own line, which keeps the root out of the full summary;
  // its children then start at indent 0.
  if (indent >= 0)
    printTopMeasureSummary(indent, out);
  for (const auto& child : subSections)
    child.second.printMeasuresSummary(indent + 1, out);
}

void VantelisTimer::SectionInfo::printMeasureSummary(const std::string& filterName,
                                                     std::ostream& out,
                                                     bool printSubtree,
                                                     int indent) const
{
  std::string filter = filterName;
  int childIndent = indent;
  // An empty filter matches every node. A match with printSubtree set prints its whole subtree
  // indented beneath it; otherwise the filter passes down unchanged, and matches print at the same
  // indent at any depth.
  const bool matches = filterName.empty() || filterName == name;
  if (matches) {
    printTopMeasureSummary(indent, out);
    if (printSubtree) {
      filter = "";
      childIndent = indent + 1;
    }
  }
  // The node's time minus its children's, shown only for a matching node above 100 microseconds
  // when neither it nor any direct child is multi-threaded, since parallel children can add up to
  // more than the wall time.
  int64_t unaccounted = totalTime;
  bool flagged = multiThreaded;
  for (const auto& child : subSections) {
    if (!flagged)
      flagged = child.second.multiThreaded;
    unaccounted -= child.second.totalTime;
    child.second.printMeasureSummary(filter, out, printSubtree, childIndent);
  }
  if (!flagged && matches && unaccounted > 100)
    out << indentPrefix(indent) << "Unaccounted="
        << getDurationAsString(unaccounted, false) << " (secs)" << std::endl;
}

// -------------------------------------------------------------- VantelisTimer

VantelisTimer::VantelisTimer()
    : createdTime(Clock::now()), createdCpuTime(getProcessCPUTime())
{
}

VantelisTimer::VantelisTimer(const std::string& name) : VantelisTimer()
{
  restart(name);
}

VantelisTimer::~VantelisTimer()
{
  try {
    stop();
  } catch (...) {
    // A destructor must not throw; the measure is lost.
  }
}

void VantelisTimer::restart(const std::string& newName)
{
  // Ends any running measure first, so one object can record consecutive sections in turn.
  stop();
  // The section is found (or made) first: when memory runs out there, the
  // timer stays stopped, and its destructor has nothing to record.
  SectionInfo* found = current->getSubSection(newName);
  name = newName;
  startTime = Clock::now();
  startCpuTime = getProcessCPUTime();
  section = found;
  running = true;
}

void VantelisTimer::stop()
{
  // Only a running timer records, so repeated stops, or a destructor after an explicit stop, never
  // count twice.
  if (running)
    section->addMeasure(startTime, startCpuTime);
  running = false;
  section = nullptr;
}

bool VantelisTimer::stackAccessAllowed()
{
  // current and the start times are shared with no lock, so only this one thread may change them.
  return !omp_in_parallel() &&
         std::this_thread::get_id() == MainThreadId::mainThreadId;
}

void VantelisTimer::push(const std::string& sectionName)
{
  if (!stackAccessAllowed())
    return;
  SectionInfo* sub = current->getSubSection(sectionName);
  // The start time is stored in the node itself, and pop reads it back from there.
  sub->multiThreaded = false;
  current = sub;
  sub->startTime = Clock::now();
  sub->startCpuTime = getProcessCPUTime();
}

void VantelisTimer::pop()
{
  if (!stackAccessAllowed())
    return;
  // An unbalanced pop, one that would leave the root, throws.
  if (current == &top || current->parent == nullptr)
    throw std::runtime_error("already at top. current name=" + current->name);
  current->addMeasure(current->startTime, current->startCpuTime);
  current = current->parent;
}

void VantelisTimer::pop(int n)
{
  for (int i = 0; i < n; ++i)
    pop();
}

int64_t VantelisTimer::getProcessCPUTime()
{
  timespec ts;
  // A failing clock throws, which is why the destructor catches everything.
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
    throw std::runtime_error("clock_gettime failed, errno=" + std::to_string(errno));
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string VantelisTimer::getDurationAsString(int64_t micros, bool withUnits)
{
  TextStream text;
  const int64_t secs = micros / 1000000;
  // From 61 s up, the form is minutes:seconds.tenths, so 125400000 microseconds gives 2:05.4;
  // below that it is seconds.milliseconds, so 1234567 gives 1.234.
  if (micros > 60999999) {
    const int64_t minutes = micros / 60000000;
    text << minutes << ":" << std::setw(2) << std::setfill('0')
         << (secs - 60 * minutes) << "." << (micros % 1000000) / 100000;
    if (withUnits)
      text << " mm:ss ( " << secs << " secs)";
  } else {
    text << secs << "." << std::setw(3) << std::setfill('0')
         << (micros % 1000000) / 1000;
    if (withUnits)
      text << " secs";
  }
  return text.str();
}

void VantelisTimer::printMeasuresSummary(std::ostream& out)
{
  top.printMeasuresSummary(-1, out);
}

void VantelisTimer::printMeasureSummary(const std::string& sectionName,
                                        std::ostream& out, bool printSubtree,
                                        int indent)
{
  top.printMeasureSummary(sectionName, out, printSubtree, indent);
}

void VantelisTimer::printMeasuresSummaryFlat(std::ostream& out)
{
  out << "Flat summary:" << std::endl;
  std::map<std::string, SectionInfo> flat;
  // Leaves are merged by name into a fresh map, and each entry has no children, so each prints as
  // a single line.
  top.addToFlat(flat);
  for (const auto& entry : flat)
    entry.second.printMeasuresSummary(0, out);
}

void VantelisTimer::printOverview(std::ostream& out)
{
  out << "Timing statistics overview:" << std::endl;
  // Each name matches a node of that name at any depth, printed without its subtree.
  for (const char* sectionName :
       {"context-init", "model-encrypt", "data-encrypt", "model-predict",
        "data-decrypt"})
    printMeasureSummary(sectionName, out, false, 0);
}

int64_t VantelisTimer::getSum(const std::string& path)
{
  // Returns wall microseconds; a missing path component throws std::invalid_argument.
  return top.find(path, "")->totalTime;
}

void VantelisTimer::printState(const std::string& label)
{
  std::cout << "VantelisTimer state: " << label << std::endl;
  if (multiThreadMode)
    std::cout << "**MULTITHREADMODE**" << std::endl;
  // Walks from current up to the root, printing the open sections innermost first.
  for (const SectionInfo* section = current; section != nullptr;
       section = section->parent)
    std::cout << section->name << std::endl;
}

} // namespace vantelis
