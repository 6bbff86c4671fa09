// The media-col collections that the printer application's tests send.
#pragma once

#include <cups/cups.h>

#include <optional>

namespace kestrel::test {

// The members of a media-col; those left at zero or null are not sent.
struct MediaCol {
  int width = 0;  // media-size, in hundredths of a millimetre
  int length = 0;
  const char* size_name = nullptr;         // media-size-name
  const char* tracking = nullptr;          // media-tracking
  const char* type = nullptr;              // media-type
  std::optional<int> left = std::nullopt;  // media-left-offset
  std::optional<int> top = std::nullopt;   // media-top-offset
};

// Adds `media` to `request` as the collection `name` of `group`: the job's
// media-col, or with IPP_TAG_PRINTER and "media-col-default" the printer's.
inline void AddMediaCol(ipp_t* request, const MediaCol& media, ipp_tag_t group = IPP_TAG_JOB,
                        const char* name = "media-col") {
  ipp_t* col = ippNew();
  if (media.width != 0 || media.length != 0) {
    ipp_t* size = ippNew();
    ippAddInteger(size, group, IPP_TAG_INTEGER, "x-dimension", media.width);
    ippAddInteger(size, group, IPP_TAG_INTEGER, "y-dimension", media.length);
    ippAddCollection(col, group, "media-size", size);
    ippDelete(size);
  }
  if (media.size_name)
    ippAddString(col, group, IPP_TAG_KEYWORD, "media-size-name", nullptr, media.size_name);
  if (media.tracking)
    ippAddString(col, group, IPP_TAG_KEYWORD, "media-tracking", nullptr, media.tracking);
  if (media.type) ippAddString(col, group, IPP_TAG_KEYWORD, "media-type", nullptr, media.type);
  if (media.left) ippAddInteger(col, group, IPP_TAG_INTEGER, "media-left-offset", *media.left);
  if (media.top) ippAddInteger(col, group, IPP_TAG_INTEGER, "media-top-offset", *media.top);
  ippAddCollection(request, group, name, col);
  ippDelete(col);
}

}  // namespace kestrel::test
