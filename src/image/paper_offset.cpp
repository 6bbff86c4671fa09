// PLACEHOLDER
#include "image/image.h"
namespace kestrel {
void ApplyPaperOffset(uint8_t*, int32_t, int32_t, DocSettings&) {}
}  // namespace kestrel
