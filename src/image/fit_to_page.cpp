// PLACEHOLDER
#include "image/image.h"
namespace kestrel {
void FitToPage(std::unique_ptr<uint8_t[]>&, int32_t&, int32_t&, int16_t, int16_t) {}
}  // namespace kestrel
