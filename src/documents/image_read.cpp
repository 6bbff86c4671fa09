/*
 * Turns the outcome of an image decoder into what its caller receives: the finished image, or one
 * error sentence fit for the user.
 */
#include "documents/image_read.h"

#include <string>

namespace kestrel::documents {

// A PNG sent as JPEG gives "The document sent as a JPEG image is a PNG file, not a JPEG image.";
// unrecognised bytes give the shorter sentence.
Error NotThisFormat(const char* format, const uint8_t* data, size_t size) {
  const std::string sent = std::string("The document sent as a ") + format + " image is ";
  const char* actual = SniffFormat(data, size);
  if (actual)
    return {ErrorKind::Format, sent + "a " + actual + " file, not a " + format + " image."};
  return {ErrorKind::Format, sent + "not a " + format + " image."};
}

bool TakeImage(const char* format, bool ok, ImageRead& read, const char* message,
               DecodedImage& image, Error& error) {
  if (ok) {
    // The pixels change owner here, so read.grey is null afterwards.
    image.pixels = std::move(read.grey);
    image.width = int32_t(read.width);
    image.height = int32_t(read.height);
    image.ppi_x = read.ppi_x;
    image.ppi_y = read.ppi_y;
    return true;
  }
  const std::string the = std::string("The ") + format + " image";
  // Several flags may be set; the first match wins. The sizes must already be in read when
  // too_large is set.
  if (read.too_large) {
    error = {ErrorKind::Unprintable, the + " is too large to print (" + std::to_string(read.width) +
                                         " x " + std::to_string(read.height) + " pixels)."};
  } else if (read.out_of_memory) {
    error = {ErrorKind::Unprintable,
             std::string("There was not enough memory to read the ") + format + " image."};
  } else if (read.damage) {
    error = {ErrorKind::Format, the + " is damaged: " + read.damage + "."};
  } else if (read.truncated) {
    error = {ErrorKind::Format, the + " is incomplete: the file ends too early."};
  } else {
    // Only this branch uses message, which must not be null here.
    error = {ErrorKind::Format, the + " is damaged and cannot be read (" + message + ")."};
  }
  return false;
}

}  // namespace kestrel::documents
