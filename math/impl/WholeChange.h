#ifndef VANTELIS_MATH_IMPL_WHOLECHANGE_H
#define VANTELIS_MATH_IMPL_WHOLECHANGE_H

#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vantelis {

/// Marks the calling thread as inside an operation that is made whole or
/// not at all (a CTileTensor::Change, or a WholeChange below) while it
/// lives.
///
/// Such an operation changes only its own targets, which it keeps, and
/// objects of its own making, which it drops when it fails: whatever else it
/// changes on its thread is one of those, so nested operations need not keep
/// anything of their own.
class ThreadChangeMark
{
public:
  ThreadChangeMark();
  ~ThreadChangeMark();
  ThreadChangeMark(const ThreadChangeMark&) = delete;
  ThreadChangeMark& operator=(const ThreadChangeMark&) = delete;

  /// Whether an operation made whole is running on the calling thread.
  static bool isOpen();
};

/// What a WholeChange keeps of one target: a copy that the operation works
/// on and that moves into the target once the operation has succeeded. A
/// kind of target that keeps itself in another way specialises it (a
/// CTileTensor opens a change of its own and is worked on in place).
template <class T>
class WholeKeeper
{
  static_assert(std::is_nothrow_move_assignable_v<T>,
                "the result must move into the target without failing");

public:
  explicit WholeKeeper(T& target) : target(target), work(target) {}
  T& get() { return work; }
  void commit() noexcept { target = std::move(work); }

private:
  T& target;
  T work;
};

/// Makes the operation of the enclosing scope change its targets whole or
/// not at all: the operation works on what get() hands it, and the targets
/// take the results when the scope ends without an exception. Refused or
/// failed on the way (keys, levels, memory), the operation leaves every
/// target as it was, and each keeps its address. Inputs the operation reads
/// are read as they were before, even one that is also a target.
///
/// Opened inside another such operation on the same thread, get() hands
/// out the targets themselves: they are that operation's own work.
template <class... Targets>
class WholeChange
{
public:
  explicit WholeChange(Targets&... targets)
      : targets(targets...), exceptionsAtOpen(std::uncaught_exceptions())
  {
    if (ThreadChangeMark::isOpen())
      return;
    mark.emplace();
    kept.emplace(targets...);
  }

  ~WholeChange()
  {
    if (kept && std::uncaught_exceptions() == exceptionsAtOpen)
      std::apply([](WholeKeeper<Targets>&... k) { (k.commit(), ...); }, *kept);
  }

  WholeChange(const WholeChange&) = delete;
  WholeChange& operator=(const WholeChange&) = delete;

  /// What the operation changes in place of target I.
  template <std::size_t I = 0>
  auto& get()
  {
    if (kept)
      return std::get<I>(*kept).get();
    return std::get<I>(targets);
  }

private:
  std::tuple<Targets&...> targets;
  int exceptionsAtOpen;
  std::optional<ThreadChangeMark> mark;
  std::optional<std::tuple<WholeKeeper<Targets>...>> kept;
};

} // namespace vantelis

#endif
