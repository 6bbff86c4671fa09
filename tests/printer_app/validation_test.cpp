// Job settings checked against the printer's supported values.
#include "printer_app/validation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "printer_app/media_col.h"

namespace kestrel::app {
namespace {

// Runs job settings through FindUnsupported against one made-up printer, and checks the text
// IgnoredValuesMessage gives for values that were not honoured. Printer() builds the supported
// side; each row of kCases fills a fresh job, and a loop compares the attribute reported with the
// one the row expects. A second test spoils a default held by the printer instead of a job
// setting. Ipp owns whole messages through this deleter, while collections are raw ipp_t pointers,
// released by hand once attached. Sizes are in hundredths of a millimetre.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// What a printer of the application says it supports, in part.
Ipp Printer() {
  ipp_t* p = ippNew();
  // "photo" sits at index 4, so the row that sends the integer 4 shows that a keyword's index does
  // not stand in for its name.
  const char* modes[] = {"text", "bold-text", "graphics-fine", "graphics-clustered", "photo"};
  ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "kestrel-print-mode-supported", 5, nullptr,
                modes);
  // This must be one of the modes above: FindUnsupported checks stored defaults too, so another
  // word here would be reported even for the row with an empty job.
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "kestrel-print-mode-default", nullptr, "text");
  ippAddBoolean(p, IPP_TAG_PRINTER, "kestrel-mirror-supported", 1);
  // Zero leaves false as the only supported value: kestrel-negative=0 passes and
  // kestrel-negative=1 is reported.
  ippAddBoolean(p, IPP_TAG_PRINTER, "kestrel-negative-supported", 0);
  // These are single values, not the ends of a range: 4 lies between 3 and 5 and is still refused.
  const int feeds[] = {0, 3, 5, 10};
  ippAddIntegers(p, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "kestrel-feed-before-page-supported", 4,
                 feeds);
  const char* media[] = {"om_roll-58x200_58x200mm", "roll_max_80x2000mm"};
  ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", 2, nullptr, media);
  const char* tracking[] = {"continuous", "gap", "mark"};
  ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-tracking-supported", 3, nullptr,
                tracking);
  // Both ends belong to the range: -1000 passes and 1001 is refused. No counterpart exists for the
  // top offset, which is why a row asking for a top offset of 0 is refused as well.
  ippAddRange(p, IPP_TAG_PRINTER, "media-left-offset-supported", -1000, 1000);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-type-supported", nullptr, "roll");
  // A fixed size and the custom range.
  ipp_t* fixed = ippNew();
  ippAddInteger(fixed, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "x-dimension", 5800);
  ippAddInteger(fixed, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "y-dimension", 20000);
  ipp_t* custom = ippNew();
  // A custom size has to fit in both directions. 6000 x 12345 does; 8000 x 150 fails on length
  // alone, 10400 x 20000 on width alone.
  ippAddRange(custom, IPP_TAG_PRINTER, "x-dimension", 2540, 8000);
  ippAddRange(custom, IPP_TAG_PRINTER, "y-dimension", 1270, 200000);
  ipp_attribute_t* sizes = ippAddCollection(p, IPP_TAG_PRINTER, "media-size-supported", fixed);
  // Index 1 is one past the only value so far, so this appends. CUPS may move the attribute when
  // it grows, hence the pointer's address; use `sizes` rather than an older copy afterwards.
  ippSetCollection(p, &sizes, 1, custom);
  // CUPS counts references to a collection. The attribute holds its own, so these calls give up
  // only the local ones and the sizes live on inside `p`.
  ippDelete(fixed);
  ippDelete(custom);
  return Ipp(p);
}

using test::AddMediaCol;

// Adds a media-col of the members `add` puts in it.
void AddMediaColOf(ipp_t* job, void (*add)(ipp_t* col)) {
  // Lets a row build members of the wrong type, such as a keyword for media-size. `add` is a plain
  // function pointer, so the lambdas passed here cannot capture anything.
  ipp_t* col = ippNew();
  add(col);
  ippAddCollection(job, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
}

struct Case {
  const char* name;
  void (*build)(ipp_t* job);
  // Members of a media-col are named by path, as in "media-col/media-size".
  const char* unsupported;  // the attribute named, or null
};

const Case kCases[] = {
    {"nothing given", [](ipp_t*) {}, nullptr},
    {"a supported keyword",
     [](ipp_t* j) {
       ippAddString(j, IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", nullptr, "photo");
     },
     nullptr},
    {"an unknown keyword",
     [](ipp_t* j) {
       ippAddString(j, IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", nullptr, "sepia");
     },
     "kestrel-print-mode"},
    {"a keyword given as an integer",
     [](ipp_t* j) { ippAddInteger(j, IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-print-mode", 4); },
     "kestrel-print-mode"},
    {"two values for one",
     [](ipp_t* j) {
       // Both modes are supported on their own; it is the count of two that gets the attribute
       // reported.
       const char* two[] = {"text", "photo"};
       ippAddStrings(j, IPP_TAG_JOB, IPP_TAG_KEYWORD, "kestrel-print-mode", 2, nullptr, two);
     },
     "kestrel-print-mode"},
    {"true where true is supported",
     [](ipp_t* j) { ippAddBoolean(j, IPP_TAG_JOB, "kestrel-mirror", 1); }, nullptr},
    {"false where only false is",
     [](ipp_t* j) { ippAddBoolean(j, IPP_TAG_JOB, "kestrel-negative", 0); }, nullptr},
    {"true where only false is",
     [](ipp_t* j) { ippAddBoolean(j, IPP_TAG_JOB, "kestrel-negative", 1); }, "kestrel-negative"},
    {"an integer of the list",
     [](ipp_t* j) {
       ippAddInteger(j, IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-before-page", 10);
     },
     nullptr},
    {"an integer not in the list",
     [](ipp_t* j) {
       ippAddInteger(j, IPP_TAG_JOB, IPP_TAG_INTEGER, "kestrel-feed-before-page", 4);
     },
     "kestrel-feed-before-page"},
    {"a kestrel attribute the printer lacks",
     [](ipp_t* j) { ippAddBoolean(j, IPP_TAG_JOB, "kestrel-trim-top", 1); }, "kestrel-trim-top"},
    {"a media name of the list",
     [](ipp_t* j) {
       ippAddString(j, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "om_roll-58x200_58x200mm");
     },
     nullptr},
    {"a media name not in the list",
     [](ipp_t* j) {
       ippAddString(j, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "na_letter_8.5x11in");
     },
     "media"},
    {"a fixed media size", [](ipp_t* j) { AddMediaCol(j, {.width = 5800, .length = 20000}); },
     nullptr},
    {"a custom size in range", [](ipp_t* j) { AddMediaCol(j, {.width = 6000, .length = 12345}); },
     nullptr},
    {"a custom size too short", [](ipp_t* j) { AddMediaCol(j, {.width = 8000, .length = 150}); },
     "media-col/media-size"},
    {"a custom size too wide", [](ipp_t* j) { AddMediaCol(j, {.width = 10400, .length = 20000}); },
     "media-col/media-size"},
    {"tracking of the list",
     [](ipp_t* j) { AddMediaCol(j, {.width = 6000, .length = 4000, .tracking = "gap"}); }, nullptr},
    {"web tracking", [](ipp_t* j) { AddMediaCol(j, {.tracking = "web"}); },
     "media-col/media-tracking"},
    {"an offset in range", [](ipp_t* j) { AddMediaCol(j, {.left = -1000}); }, nullptr},
    {"an offset beyond it", [](ipp_t* j) { AddMediaCol(j, {.left = 1001}); },
     "media-col/media-left-offset"},
    {"a top offset the printer does not offer", [](ipp_t* j) { AddMediaCol(j, {.top = 0}); },
     "media-col/media-top-offset"},
    {"a media type not in the list", [](ipp_t* j) { AddMediaCol(j, {.type = "labels"}); },
     "media-col/media-type"},
    {"a size given as a keyword",
     [](ipp_t* j) {
       AddMediaColOf(j, [](ipp_t* c) {
         ippAddString(c, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-size", nullptr, "abc");
       });
     },
     "media-col/media-size"},
    {"a margin of one integer",
     [](ipp_t* j) {
       AddMediaColOf(j, [](ipp_t* c) {
         // The printer lists no supported margins, yet an integer margin passes; the next row
         // shows that a keyword in a margin does not.
         ippAddInteger(c, IPP_TAG_JOB, IPP_TAG_INTEGER, "media-top-margin", 0);
       });
     },
     nullptr},
    {"a margin given as a keyword",
     [](ipp_t* j) {
       AddMediaColOf(j, [](ipp_t* c) {
         ippAddString(c, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media-bottom-margin", nullptr, "none");
       });
     },
     "media-col/media-bottom-margin"},
};

TEST(FindUnsupported, NamesTheFirstValueThePrinterDoesNotSupport) {
  const Ipp printer = Printer();
  for (const Case& c : kCases) {
    // A new job for each row keeps one row's settings from deciding the next row's result.
    Ipp job(ippNew());
    c.build(job.get());
    const auto unsupported = FindUnsupported(job.get(), printer.get());
    if (c.unsupported == nullptr) {
      // The streamed text is evaluated only if the check fails, and then `unsupported` holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(unsupported) << c.name << ": " << unsupported->attribute << " "
                                << unsupported->value;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the result. A failure here
      // ends the test, leaving the later rows unrun.
      ASSERT_TRUE(unsupported) << c.name;
      EXPECT_EQ(unsupported->attribute, c.unsupported) << c.name;
    }
  }
}

TEST(FindUnsupported, ChecksThePrintersOwnDefaultsToo) {
  // Set-Printer-Attributes stores a kestrel default unchecked.
  const Ipp printer = Printer();
  // IPP_TAG_ZERO finds the attribute whatever its value type.
  ipp_attribute_t* mode =
      ippFindAttribute(printer.get(), "kestrel-print-mode-default", IPP_TAG_ZERO);
  ippSetString(printer.get(), &mode, 0, "sepia");
  // The job stays empty, so whatever is reported can only come from the printer's own attributes.
  Ipp job(ippNew());
  const auto unsupported = FindUnsupported(job.get(), printer.get());
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->attribute, "kestrel-print-mode-default");
  EXPECT_EQ(unsupported->value, "sepia");
}

TEST(IgnoredValuesMessage, SaysWhatEachIgnoredValueAskedAndWhatThePrinterUses) {
  pappl_pr_options_t options{};
  std::snprintf(options.media.size_name, sizeof options.media.size_name, "%s",
                "custom_57.5x81.25mm_57.5x81.25mm");
  // 5750 and 8125 hundredths come out as "57.5 x 81.25 mm" in the message, without trailing zeros.
  options.media.size_width = 5750;
  options.media.size_length = 8125;
  options.media.tracking = PAPPL_MEDIA_TRACKING_GAP;
  options.print_color_mode = PAPPL_COLOR_MODE_MONOCHROME;

  // A null message and an empty one both mean that nothing was ignored, and both give an empty
  // string.
  EXPECT_EQ(IgnoredValuesMessage(nullptr, options), "");
  Ipp ignored(ippNew());
  EXPECT_EQ(IgnoredValuesMessage(ignored.get(), options), "");
  AddMediaCol(ignored.get(), {.width = 21000, .length = 29700}, IPP_TAG_UNSUPPORTED_GROUP);
  ippAddString(ignored.get(), IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "print-color-mode",
               nullptr, "color");
  // The other two attributes have a replacement to report from `options`; this one ends in plain
  // "ignored".
  ippAddString(ignored.get(), IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "sides", nullptr,
               "two-sided-long-edge");
  // The requested size appears in raw hundredths, as sent, while the size used is given in
  // millimetres.
  EXPECT_EQ(IgnoredValuesMessage(ignored.get(), options),
            "Unsupported media-col value {media-size={x-dimension=21000 y-dimension=29700}}, "
            "printed on custom_57.5x81.25mm_57.5x81.25mm (57.5 x 81.25 mm, gap). "
            "Unsupported print-color-mode value color, printed monochrome. "
            "Unsupported sides value two-sided-long-edge, ignored.");
}

}  // namespace
}  // namespace kestrel::app
