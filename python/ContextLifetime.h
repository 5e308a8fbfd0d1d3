#ifndef VANTELIS_PYTHON_CONTEXTLIFETIME_H
#define VANTELIS_PYTHON_CONTEXTLIFETIME_H

#include <memory>
#include <utility>

namespace vantelis {

class HeContext;

/// Lets every object that Python receives from a context keep that context
/// alive. The library's tiles and encoders only refer to their context, so
/// without this a Python program that drops its context before its tiles
/// would leave them dangling.
class ContextLifetime
{
public:
  /// Remembers a context that Python holds, so that objects made from it
  /// later can find their owner. Returns the context unchanged.
  static const std::shared_ptr<HeContext>&
  remember(const std::shared_ptr<HeContext>& he);

  /// The shared owner of a context Python has seen, or nullptr for a context
  /// that never reached Python.
  static std::shared_ptr<HeContext> find(const HeContext& he);

  /// A pointer to the same object whose last release also releases he.
  template <class T>
  static std::shared_ptr<T> tie(std::shared_ptr<T> object,
                                std::shared_ptr<const HeContext> he)
  {
    if (!he || !object)
      return object;
    T* raw = object.get();
    return std::shared_ptr<T>(raw, Holder{std::move(object), std::move(he)});
  }

  /// The same, for an object made from a context Python has seen.
  template <class T>
  static std::shared_ptr<T> tie(std::shared_ptr<T> object, const HeContext& he)
  {
    return tie(std::move(object), std::shared_ptr<const HeContext>(find(he)));
  }

  /// A new T made from a context Python holds (the constructor's first
  /// argument, followed by args), tied to that context.
  template <class T, class... Args>
  static std::shared_ptr<T> make(const std::shared_ptr<HeContext>& he,
                                 Args&&... args)
  {
    return tie(std::make_shared<T>(*he, std::forward<Args>(args)...),
               remember(he));
  }

private:
  // Releases the object before its context, since it may use the context
  // while it is destroyed.
  struct Holder
  {
    std::shared_ptr<void> object;
    std::shared_ptr<const HeContext> context;

    void operator()(void*)
    {
      object.reset();
      context.reset();
    }
  };
};

} // namespace vantelis

#endif
