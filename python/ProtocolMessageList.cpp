/*
 * Keeps Python objects that refer to messages inside ProtocolMessageList from dangling when the
 * vector's storage moves. detachMessage finds each pybind11 instance registered at a message's
 * address and rebinds it to a shared copy, tied to that message's context. holdContexts keeps
 * shared owners of the contexts the messages use. prepareGrowth chooses how much of the list to
 * detach before the list grows.
 */
#include "python/ProtocolMessageList.h"

#include <algorithm>
#include <memory>
#include <new>
#include <typeinfo>

#include "python/ContextLifetime.h"
#include "python/LibraryTypeCasters.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Turns every Python object that refers to the message at this address into
// the owner of a copy of it, registered under the copy's address.
void detachMessage(ProtocolMessage* message)
{
  using Holder = std::shared_ptr<ProtocolMessage>;
  const py::detail::type_info* typeInfo =
      py::detail::get_type_info(typeid(ProtocolMessage));
  if (typeInfo == nullptr)
    return;
  // This loops because several Python instances may be registered at one address; each pass
  // deregisters one, so the next lookup finds the next one until none is left.
  while (py::handle found = py::detail::find_registered_python_instance(message, typeInfo)) {
    auto* inst = reinterpret_cast<py::detail::instance*>(found.ptr());
    py::detail::value_and_holder valueAndHolder = inst->get_value_and_holder(typeInfo);
    std::shared_ptr<ProtocolMessage> copy = ContextLifetime::tie(
        std::make_shared<ProtocolMessage>(*message), message->getHeContext());
    py::detail::deregister_instance(inst, message, typeInfo);
    // An instance that pointed into the list may never have built a holder; in that case placement
    // new constructs one, because assigning into storage that was never constructed would act on
    // garbage.
    if (valueAndHolder.holder_constructed()) {
      valueAndHolder.holder<Holder>() = copy;
    } else {
      new (std::addressof(valueAndHolder.holder<Holder>())) Holder(copy);
      valueAndHolder.set_holder_constructed(true);
    }
    // The value pointer, the owned flag and the registration all move to the copy, so a later
    // lookup of the old address finds nothing.
    valueAndHolder.value_ptr() = copy.get();
    inst->owned = true;
    py::detail::register_instance(inst, copy.get(), typeInfo);
  }
}

} // namespace

void ProtocolMessageList::holdContexts()
{
  for (const ProtocolMessage& message : messages) {
    const HeContext* he = &message.getHeContext();
    // A context shared by several messages is stored only once.
    bool held = std::any_of(contexts.begin(), contexts.end(),
                            [he](const auto& c) { return c.get() == he; });
    if (held)
      continue;
    // A context for which find gives no shared owner is skipped rather than held.
    if (std::shared_ptr<HeContext> owner = ContextLifetime::find(*he))
      contexts.push_back(std::move(owner));
  }
}

void ProtocolMessageList::detachFrom(std::size_t first)
{
  for (std::size_t i = first; i < messages.size(); ++i)
    detachMessage(&messages[i]);
}

void ProtocolMessageList::prepareGrowth(std::size_t pos, std::size_t count)
{
  // With size 4 and capacity 4, adding 1 reallocates and moves every message, so all are detached;
  // with capacity 8, inserting at 2 moves only the messages from index 2 on.
  if (messages.size() + count > messages.capacity())
    detachAll();
  else
    detachFrom(pos);
}

} // namespace vantelis
