// libFuzzer entry for the documents target.
#include <cstddef>
#include <cstdint>

#include "fuzz/document_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kestrel::fuzz::FuzzDocuments(data, size);
}
