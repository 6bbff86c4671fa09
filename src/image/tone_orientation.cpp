// PLACEHOLDER
#include "image/image.h"
namespace kestrel {
void Negative(uint8_t*, int32_t, int32_t) {}
void Mirror(uint8_t*, int32_t, int32_t) {}
void Rotate180(uint8_t*, int32_t, int32_t) {}
void Rotate90(uint8_t*, int32_t&, int32_t&) {}
void Rotate270(uint8_t*, int32_t&, int32_t&) {}
}  // namespace kestrel
