#include "python/ContextLifetime.h"

#include <map>
#include <mutex>

#include "hebase/HeContext.h"

namespace vantelis {

namespace {

std::mutex& registryMutex()
{
  static std::mutex mutex;
  return mutex;
}

// Weak entries: the registry never keeps a context alive, and an entry whose
// context is gone is replaced when a new context takes its address.
std::map<const HeContext*, std::weak_ptr<HeContext>>& registry()
{
  static auto* contexts = new std::map<const HeContext*, std::weak_ptr<HeContext>>();
  return *contexts;
}

} // namespace

const std::shared_ptr<HeContext>&
ContextLifetime::remember(const std::shared_ptr<HeContext>& he)
{
  if (!he)
    return he;
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& contexts = registry();
  for (auto it = contexts.begin(); it != contexts.end();) {
    if (it->second.expired())
      it = contexts.erase(it);
    else
      ++it;
  }
  contexts[he.get()] = he;
  return he;
}

std::shared_ptr<HeContext> ContextLifetime::find(const HeContext& he)
{
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& contexts = registry();
  auto found = contexts.find(&he);
  if (found == contexts.end())
    return nullptr;
  return found->second.lock();
}

} // namespace vantelis
