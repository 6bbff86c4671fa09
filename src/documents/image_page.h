// What kestrel-render does with a document besides running the PDF library:
// its settings from the command line, the page of an image, the records on
// its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pages.h"
#include "documents/documents.h"
#include "documents/placement.h"

namespace kestrel::documents {

// What the renderer is asked, as Document::Open passes it on the command
// line (or in a serving renderer's request): `format=pdf width=640 length=0 left=0 right=0 top=0
// bottom=0 scaling=auto orientation=3 ranges=1-2,5-5 document-bytes=N image-pixels=N fault=none
// cpu-seconds=N memory-bytes=N`, one argument each, every one present. The renderer sets its limits
// of processor time and address space (0: none) itself, before it reads the document.
struct RenderSettings {
  Format format = Format::Pdf;
  Media media;
  Scaling scaling = Scaling::Auto;
  Orientation orientation = Orientation::Portrait;
  std::vector<PageRange> ranges;
  int64_t document_bytes = 0;
  int64_t image_pixels = 0;
  Fault fault = Fault::None;
  int32_t cpu_seconds = 0;
  int64_t memory_bytes = 0;
};

std::vector<std::string> RenderArguments(const RenderSettings& settings);
// False for a missing, repeated or malformed argument.
bool ParseRenderArguments(const std::vector<std::string>& arguments, RenderSettings& settings);

// The page of a PNG or JPEG image (`format` says which) placed on the media;
// false with `error` set when the image cannot be read or placed.
bool ImagePage(const uint8_t* data, size_t size, const RenderSettings& settings, GrayPage& page,
               Error& error);

// The sentence for content that cannot be placed on the media.
std::string PlacementError(double width_dots, double height_dots);

}  // namespace kestrel::documents
