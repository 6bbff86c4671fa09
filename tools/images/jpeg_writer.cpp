/*
 * Compresses raw grey or RGB samples into a JPEG held in memory, taking libjpeg through its
 * required order: create, destination, parameters, start, rows, finish, destroy. Under libjpeg's
 * standard error handler a fatal error, such as an empty picture, ends the process instead of
 * returning.
 */
#include "images/jpeg_writer.h"

#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace kestrel::images {

std::vector<uint8_t> WriteJpeg(const uint8_t* samples, uint32_t w, uint32_t h, bool colour,
                               const JpegForm& form) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  const int components = colour ? 3 : 1;
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on the colour space set above and overwrite quality and scan settings, so
  // those calls follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, form.quality, TRUE);
  if (form.progressive) jpeg_simple_progression(&c);
  if (form.dpi > 0) {
    c.write_JFIF_header = TRUE;
    c.density_unit = 1;
    c.X_density = UINT16(form.dpi);
    c.Y_density = UINT16(form.dpi);
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg takes rows as non-const pointers but only reads them.
    JSAMPROW row = const_cast<uint8_t*>(samples) + size_t{c.next_scanline} * w * size_t(components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  // The buffer from jpeg_mem_dest belongs to the caller and outlives the compressor's destruction.
  std::free(buffer);
  return out;
}

}  // namespace kestrel::images
