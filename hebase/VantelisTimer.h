#ifndef VANTELIS_HEBASE_VANTELISTIMER_H
#define VANTELIS_HEBASE_VANTELISTIMER_H

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vantelis {

/// The thread that loaded the library: the only one whose push and pop of
/// timing sections take effect.
class MainThreadId
{
public:
  static std::thread::id mainThreadId;
};

/// One process-wide tree of named timing sections. push/pop open and close
/// sections on the main thread; a VantelisTimer object measures one named
/// child of the section that is current when it starts, on any thread.
class VantelisTimer
{
public:
  using Clock = std::chrono::system_clock;

  /// One node of the timing tree. Each node guards its own accumulators and
  /// children, so scoped timers on worker threads may record concurrently.
  class SectionInfo
  {
  public:
    explicit SectionInfo(const std::string& name = "");
    /// Copies the accumulators, flag, name and whole subtree (children point
    /// at their copied holders); the copy itself has no parent.
    SectionInfo(const SectionInfo& other);
    SectionInfo& operator=(const SectionInfo&) = delete;

    void addMeasure(const Clock::time_point& start, int64_t startCpuTime);
    void add(const SectionInfo& other);
    void addRecursive(const SectionInfo& other);
    SectionInfo* getSubSection(const std::string& subName);
    SectionInfo* find(const std::string& path, const std::string& prefix);
    const SectionInfo* findDescendent(const std::string& subName) const;
    void addToFlat(std::map<std::string, SectionInfo>& flat) const;

    void printTopMeasureSummary(int indent, std::ostream& out) const;
    void printMeasuresSummary(int indent, std::ostream& out) const;
    void printMeasureSummary(const std::string& filterName, std::ostream& out,
                             bool printSubtree, int indent) const;

    mutable std::mutex mutex;
    std::string name;
    int64_t totalTime = 0;
    int64_t sumSquaredTimes = 0;
    int64_t count = 0;
    int64_t totalCpuTime = 0;
    bool multiThreaded = true;
    Clock::time_point startTime;
    int64_t startCpuTime = 0;
    std::map<std::string, SectionInfo> subSections;
    SectionInfo* parent = nullptr;
  };

  VantelisTimer();
  explicit VantelisTimer(const std::string& name);
  ~VantelisTimer();
  VantelisTimer(const VantelisTimer&) = delete;
  VantelisTimer& operator=(const VantelisTimer&) = delete;

  /// Ends a running measure, then starts measuring the named child of the
  /// section current at this moment.
  void restart(const std::string& name);
  void stop();

  static void push(const std::string& name);
  static void pop();
  static void pop(int n);

  static int64_t getProcessCPUTime();
  static std::string getDurationAsString(int64_t micros, bool withUnits);
  static void printMeasuresSummary(std::ostream& out);
  static void printMeasureSummary(const std::string& name, std::ostream& out,
                                  bool printSubtree, int indent);
  static void printMeasuresSummaryFlat(std::ostream& out);
  static void printOverview(std::ostream& out);
  static int64_t getSum(const std::string& path);
  static void printState(const std::string& label);

  static SectionInfo top;
  static SectionInfo* current;
  static bool multiThreadMode;

private:
  /// push and pop act only on the main thread outside parallel regions.
  static bool stackAccessAllowed();

  Clock::time_point createdTime;
  Clock::time_point startTime;
  int64_t createdCpuTime;
  int64_t startCpuTime = 0;
  std::string name;
  SectionInfo* section = nullptr;
  bool running = false;
};

} // namespace vantelis

#endif
