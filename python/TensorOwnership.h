#ifndef VANTELIS_PYTHON_TENSOROWNERSHIP_H
#define VANTELIS_PYTHON_TENSOROWNERSHIP_H

#include <memory>
#include <utility>

#include "python/ContextLifetime.h"

namespace vantelis {

/// A tensor (or other object made for a context) handed to Python: it keeps
/// its context alive, since the library object only refers to it.
template <class T>
std::shared_ptr<T> ownForPython(T&& value)
{
  auto owned = std::make_shared<T>(std::move(value));
  const auto& he = owned->getHeContext();
  return ContextLifetime::tie(std::move(owned), he);
}

/// Wraps a const member that returns a new object, so that Python receives
/// it owned as above.
template <class R, class C, class... Args>
auto returningOwned(R (C::*method)(Args...) const)
{
  return [method](const C& self, Args... args) {
    return ownForPython((self.*method)(std::forward<Args>(args)...));
  };
}

} // namespace vantelis

#endif
