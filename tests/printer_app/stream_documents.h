// The documents a network printer received one after the other on its
// connections, told apart by the prologue each begins with.
#pragma once

#include <vector>

#include "support/test_util.h"

namespace kestrel::test {

// The documents one after the other in a printer's stream, each from its
// prologue to the next; a stream that does not decode or begins with no
// prologue gives an empty document for the rest.
std::vector<Bytes> SplitDocuments(const Bytes& stream);

}  // namespace kestrel::test
