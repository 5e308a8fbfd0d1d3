/*
 * Stores the host's hooks in atomics; each WaitForOthers calls letGo when built and takeBack with
 * letGo's result when destroyed.
 */
#include "hebase/utils/WaitForOthers.h"

#include <atomic>

namespace vantelis {

namespace {

std::atomic<void* (*)()> letGoHook{nullptr};
std::atomic<void (*)(void*)> takeBackHook{nullptr};

} // namespace

void setWaitForOthersHooks(const WaitForOthersHooks& hooks)
{
  takeBackHook.store(hooks.takeBack);
  letGoHook.store(hooks.letGo);
}

WaitForOthers::WaitForOthers() : takeBack(takeBackHook.load()), state(nullptr)
{
  void* (*letGo)() = letGoHook.load();
  // With either hook unset neither runs: takeBack is cleared, so the destructor never calls it
  // without letGo's state.
  if (letGo != nullptr && takeBack != nullptr)
    state = letGo();
  else
    takeBack = nullptr;
}

WaitForOthers::~WaitForOthers()
{
  if (takeBack != nullptr)
    takeBack(state);
}

} // namespace vantelis
