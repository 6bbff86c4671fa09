// PLACEHOLDER
#include "halftone/halftone.h"
namespace kestrel {
bool BitmapErrorDiffuse(uint8_t*, int32_t, int32_t, uint8_t*) { return false; }
}  // namespace kestrel
