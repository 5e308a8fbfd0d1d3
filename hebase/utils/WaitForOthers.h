#ifndef VANTELIS_HEBASE_UTILS_WAITFOROTHERS_H
#define VANTELIS_HEBASE_UTILS_WAITFOROTHERS_H

namespace vantelis {

/// A host whose threads take turns under one lock (an interpreter's) tells
/// the library how to let go of that lock while a call waits for another
/// process, and how to take it back: letGo returns what takeBack is then
/// given. Both run on the waiting thread; neither is set by default.
struct WaitForOthersHooks
{
  void* (*letGo)() = nullptr;
  void (*takeBack)(void*) = nullptr;
};

/// Installed once, before any wait (at the host's start).
void setWaitForOthersHooks(const WaitForOthersHooks& hooks);

/// Held for the length of a wait for another process, with nothing of the
/// host's touched meanwhile: the host's other threads go on.
class WaitForOthers
{
public:
  WaitForOthers();
  ~WaitForOthers();
  WaitForOthers(const WaitForOthers&) = delete;
  WaitForOthers& operator=(const WaitForOthers&) = delete;

private:
  void (*takeBack)(void*);
  void* state;
};

} // namespace vantelis

#endif
