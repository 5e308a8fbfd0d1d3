#ifndef VANTELIS_PYTHON_PROTOCOLMESSAGELIST_H
#define VANTELIS_PYTHON_PROTOCOLMESSAGELIST_H

#include <cstddef>
#include <memory>
#include <vector>

#include "hebase/ProtocolMessage.h"

namespace vantelis {

/// The Python list of protocol messages. Python objects read from it by
/// index or iteration refer to the messages inside it; every change that
/// moves or removes a message first gives each such Python object a message
/// of its own (a copy), so none of them is ever left pointing into freed or
/// reused storage.
class ProtocolMessageList
{
public:
  /// The contexts of the messages, kept alive as long as the list; declared
  /// first, so that the messages go before their contexts.
  std::vector<std::shared_ptr<const HeContext>> contexts;
  std::vector<ProtocolMessage> messages;

  /// Keeps alive the context of every message now in the list.
  void holdContexts();

  /// Detaches the Python objects that refer to messages from index first on.
  void detachFrom(std::size_t first);
  /// Detaches every Python object referring into the list.
  void detachAll() { detachFrom(0); }
  /// Detaches what growing the list by count messages at position pos
  /// would move: everything if the storage is reallocated, else the tail.
  void prepareGrowth(std::size_t pos, std::size_t count);
};

} // namespace vantelis

#endif
