// The fuzz target of the direct document path: what turns the renderer's
// output and PNG and JPEG images into page pictures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::fuzz {

// Byte 0 picks what is fuzzed: 0 the renderer's record stream through the
// record reader, 1 a PNG and 2 a JPEG image through decoding, placement and
// drawing (the renderer's image page), 3 a rendered slice copied onto its page.
// Bytes 1 to kDocumentHeaderBytes - 1 give the media (width, length, four
// margins), print-scaling and orientation-requested; the rest is the stream
// or the image (for 3: the content size and the slice's geometry, then its
// pixels). Every page that comes out must have the size its placement or
// the reader's rule says.
inline constexpr size_t kDocumentHeaderBytes = 11;
int FuzzDocuments(const uint8_t* data, size_t size);

}  // namespace kestrel::fuzz
