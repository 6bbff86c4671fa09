// PLACEHOLDER
#include "image/image.h"
namespace kestrel {
void SavePaper(uint8_t*, int32_t&, int32_t&, uint8_t, int32_t, int32_t) {}
}  // namespace kestrel
