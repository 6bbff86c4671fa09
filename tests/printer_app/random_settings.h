// Random IPP job settings and the filter's job options they stand for
// (written out here, apart from the application's mapping), shared by the
// settings tests and the end-to-end test of the application beside the
// filter.
#pragma once

#include <random>
#include <string>

#include "printer_app/ipp_settings.h"

namespace kestrel::app {

// The filter's job options for `s` ("Name=value ...", each with a space
// before it).
std::string OptionsFor(const IppJobSettings& s);

// Random IPP settings, each valid for the printer or left out (sizes may lie
// outside the printer's custom limits).
IppJobSettings RandomSettings(std::mt19937& random);

}  // namespace kestrel::app
