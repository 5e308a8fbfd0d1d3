/*
 * Keeps a per-thread count of live ThreadChangeMarks; isOpen reports whether this thread has any.
 */
#include "math/impl/WholeChange.h"

namespace vantelis {

namespace {

thread_local int openChanges = 0;

} // namespace

ThreadChangeMark::ThreadChangeMark() { ++openChanges; }

ThreadChangeMark::~ThreadChangeMark() { --openChanges; }

bool ThreadChangeMark::isOpen() { return openChanges > 0; }

} // namespace vantelis
