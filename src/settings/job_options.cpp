// PLACEHOLDER until the settings sources land: built-in values only.
#include "settings/settings.h"

namespace kestrel {
void set_pstops_options(DocSettings& doc, int, const cups_option_t*) {
  doc.speed = 4; doc.darkness = 1; doc.width_mm = 210; doc.height_mm = 297; doc.gap_height = 3;
}
}  // namespace kestrel
