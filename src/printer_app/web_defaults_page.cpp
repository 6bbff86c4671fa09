// The printer's Printing Defaults page, in place of PAPPL's: each setting
// that changes what this printer prints, once, under a name that says what it
// does, grouped by the paper it applies to, with a line of help under each.
// (PAPPL's page also offers colour mode, print quality, resolution and
// "Optimize For" defaults, which nothing here prints differently for, and
// darkness in percent.)
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "printer_app/driver.h"
#include "printer_app/ipp_settings.h"
#include "printer_app/vendor_attributes.h"
#include "printer_app/web_access.h"
#include "printer_app/web_forms.h"
#include "printer_app/web_pages.h"

namespace kestrel::app {

namespace {

// The kestrel settings by the paper they apply to.
constexpr VendorIndex kEveryJob[] = {kPrintMode, kRotate, kMirror, kNegative};
constexpr VendorIndex kOnLabels[] = {kAlignment, kLabelLocate};
constexpr VendorIndex kOnRoll[] = {kFeedBeforeDocument, kFeedAfterDocument, kFeedBeforePage,
                                   kFeedAfterPage,      kTrimTop,           kTrimBottom,
                                   kTrimLeft,           kTrimRight};

struct Scaling {
  const char* keyword;
  pappl_scaling_t value;
};
constexpr Scaling kScalings[] = {{"auto", PAPPL_SCALING_AUTO},
                                 {"auto-fit", PAPPL_SCALING_AUTO_FIT},
                                 {"fill", PAPPL_SCALING_FILL},
                                 {"fit", PAPPL_SCALING_FIT},
                                 {"none", PAPPL_SCALING_NONE}};

// Orientations by IPP enum value, 3 (portrait) to 7; PAPPL's labels for the
// first four, the application's for the last, which PAPPL calls "None".
constexpr const char* kOrientationLabels[] = {"orientation-requested.3", "orientation-requested.4",
                                              "orientation-requested.5", "orientation-requested.6",
                                              "kestrel-orientation.7"};
constexpr int kFirstOrientation = IPP_ORIENT_PORTRAIT;

const char* Loc(pappl_client_t* client, const char* key) {
  return papplClientGetLocString(client, key);
}

std::string Key(const char* name, const char* suffix) { return std::string(name) + suffix; }

void Option(pappl_client_t* client, const char* value, bool selected, const char* label) {
  papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", value,
                        selected ? " selected" : "", label);
}

// The form field of a kestrel setting, showing `current` (its option number).
void VendorField(pappl_client_t* client, const VendorAttribute& attr, int current) {
  switch (attr.syntax) {
    case VendorSyntax::Boolean:
      papplClientHTMLPrintf(client, "<input type=\"checkbox\" name=\"%s\" id=\"%s\"%s>", attr.name,
                            attr.name, current != 0 ? " checked" : "");
      return;
    case VendorSyntax::Keyword:
      papplClientHTMLPrintf(client, "<select name=\"%s\" id=\"%s\">", attr.name, attr.name);
      for (size_t i = 0; i < attr.keywords.size(); ++i)
        Option(client, attr.keywords[i], static_cast<int>(i) == current,
               Loc(client, (std::string(attr.name) + "." + attr.keywords[i]).c_str()));
      break;
    case VendorSyntax::Integer:
      papplClientHTMLPrintf(client, "<select name=\"%s\" id=\"%s\">", attr.name, attr.name);
      for (const int value : attr.integers) {
        const std::string text = std::to_string(value);
        Option(client, text.c_str(), value == current, text.c_str());
      }
      break;
  }
  papplClientHTMLPuts(client, "</select>");
}

// What the page shows of the media: its size and the kind of paper.
std::string MediaSummary(pappl_client_t* client, const pappl_media_col_t& media) {
  const std::string key = std::string("media.") + media.size_name;
  std::string size = Loc(client, key.c_str());
  if (size == key) {
    char text[64];
    std::snprintf(text, sizeof text, "%g x %g mm", media.size_width / 100.0,
                  media.size_length / 100.0);
    size = text;
  }
  const char* kind = media.tracking == PAPPL_MEDIA_TRACKING_GAP    ? "kestrel-paper.gap"
                     : media.tracking == PAPPL_MEDIA_TRACKING_MARK ? "kestrel-paper.mark"
                                                                   : "kestrel-paper.continuous";
  return size + ", " + Loc(client, kind);
}

// A heading over a group of settings, and the line that says what they
// apply to; `key` names both ("help." before it for the line).
void SectionHeading(pappl_client_t* client, const char* key) {
  papplClientHTMLPrintf(client,
                        "              <tr><td colspan=\"2\"><h2 class=\"title\">%s</h2>"
                        "<small class=\"help\">%s</small></td></tr>\n",
                        Loc(client, key), Loc(client, Key("help.", key).c_str()));
}

void PaperRow(pappl_client_t* client, pappl_printer_t* printer, const pappl_media_col_t& media) {
  char path[256];
  papplPrinterGetPath(printer, "media", path, sizeof path);
  papplClientHTMLPrintf(client,
                        "              <tr><th>%s:</th><td>%s <a class=\"btn\" href=\"%s\">%s</a>",
                        Loc(client, "kestrel-paper"), MediaSummary(client, media).c_str(), path,
                        Loc(client, "Configure Media"));
  FormRowEnd(client, "help.kestrel-paper");
}

// The darkness in the printer's own levels; the form sends the level.
void DarknessRow(pappl_client_t* client, int configured) {
  FormRowStart(client, "print-darkness", "kestrel-darkness");
  papplClientHTMLPuts(client, "<select name=\"print-darkness\" id=\"print-darkness\">");
  const int level = DarknessLevel(configured, 0);
  for (int l = 1; l <= kDarknessLevels; ++l) {
    const std::string value = std::to_string(l);
    const std::string key = "kestrel-darkness." + value;
    const char* label = Loc(client, key.c_str());
    Option(client, value.c_str(), l == level, key == label ? value.c_str() : label);
  }
  papplClientHTMLPuts(client, "</select>");
  FormRowEnd(client, "help.kestrel-darkness");
}

void VendorRows(pappl_client_t* client, std::span<const VendorIndex> settings,
                ipp_t* driver_attrs) {
  for (const VendorIndex i : settings) {
    const VendorAttribute& attr = kVendorAttributes[i];
    const std::string default_name = Key(attr.name, "-default");
    const std::optional<int> current =
        VendorNumber(attr, ippFindAttribute(driver_attrs, default_name.c_str(), IPP_TAG_ZERO));
    FormRowStart(client, attr.name, attr.name);
    VendorField(client, attr, current.value_or(0));
    FormRowEnd(client, Key("help.", attr.name).c_str());
  }
}

void OrientationRow(pappl_client_t* client, ipp_orient_t current) {
  FormRowStart(client, "orientation-requested", "orientation-requested");
  for (size_t i = 0; i < std::size(kOrientationLabels); ++i) {
    const int value = kFirstOrientation + static_cast<int>(i);
    papplClientHTMLPrintf(
        client,
        "<label><input type=\"radio\" name=\"orientation-requested\" value=\"%d\"%s%s> %s</label> ",
        value, value == static_cast<int>(current) ? " checked" : "",
        i == 0 ? " id=\"orientation-requested\"" : "", Loc(client, kOrientationLabels[i]));
  }
  FormRowEnd(client, "help.orientation-requested");
}

void ScalingRow(pappl_client_t* client, pappl_scaling_t current) {
  FormRowStart(client, "print-scaling", "print-scaling");
  papplClientHTMLPuts(client, "<select name=\"print-scaling\" id=\"print-scaling\">");
  for (const Scaling& s : kScalings)
    Option(client, s.keyword, s.value == current,
           Loc(client, Key("print-scaling.", s.keyword).c_str()));
  papplClientHTMLPuts(client, "</select>");
  FormRowEnd(client, "help.print-scaling");
}

void ShowForm(pappl_client_t* client, pappl_printer_t* printer, const pappl_pr_driver_data_t& data,
              ipp_t* driver_attrs) {
  papplClientHTMLPrintf(client, "          <p>%s</p>\n", Loc(client, "help.printing-defaults"));
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPuts(client, "          <table class=\"form\">\n            <tbody>\n");
  PaperRow(client, printer, data.media_default);
  SectionHeading(client, "kestrel-section.every-job");
  DarknessRow(client, data.darkness_configured);
  VendorRows(client, kEveryJob, driver_attrs);
  SectionHeading(client, "kestrel-section.documents");
  OrientationRow(client, data.orient_default);
  ScalingRow(client, data.scaling_default);
  SectionHeading(client, "kestrel-section.labels");
  VendorRows(client, kOnLabels, driver_attrs);
  SectionHeading(client, "kestrel-section.roll");
  VendorRows(client, kOnRoll, driver_attrs);
  papplClientHTMLPrintf(
      client,
      "              <tr><th></th><td><input type=\"submit\" value=\"%s\"></td></tr>\n"
      "            </tbody>\n"
      "          </table>\n"
      "        </form>\n",
      Loc(client, "Save Changes"));
}

// A sentence saying that the value of a setting is not one the printer takes.
std::string Refusal(pappl_client_t* client, const char* label, const char* value) {
  char text[512];
  papplLocFormatString(papplClientGetLoc(client), text, sizeof text,
                       "%s: %s is not a value this printer takes. Nothing was saved.", label,
                       value);
  return text;
}

// Takes the posted form into `data` and `vendor` (the kestrel settings as
// text); an empty answer, else the sentence that refuses the first value the
// printer does not take.
std::string ReadForm(pappl_client_t* client, int num_form, cups_option_t* form,
                     pappl_pr_driver_data_t& data, std::vector<std::string>& vendor) {
  auto value = [&](const char* name) { return cupsGetOption(name, num_form, form); };
  if (const char* text = value("print-darkness")) {
    const auto level = IntegerIn(text, 1, kDarknessLevels);
    if (!level) return Refusal(client, Loc(client, "kestrel-darkness"), text);
    data.darkness_configured = DarknessConfiguredFor(*level);
  }
  if (const char* text = value("orientation-requested")) {
    const auto orientation = IntegerIn(text, IPP_ORIENT_PORTRAIT, IPP_ORIENT_NONE);
    if (!orientation) return Refusal(client, Loc(client, "orientation-requested"), text);
    data.orient_default = static_cast<ipp_orient_t>(*orientation);
  }
  if (const char* text = value("print-scaling")) {
    const Scaling* found = nullptr;
    for (const Scaling& s : kScalings)
      if (std::strcmp(s.keyword, text) == 0) found = &s;
    if (found == nullptr) return Refusal(client, Loc(client, "print-scaling"), text);
    data.scaling_default = found->value;
  }
  vendor.assign(kVendorCount, std::string());
  for (size_t i = 0; i < kVendorCount; ++i) {
    const VendorAttribute& attr = kVendorAttributes[i];
    const char* text = value(attr.name);
    if (attr.syntax == VendorSyntax::Boolean) {
      // A checkbox is sent only when it is ticked, as "on".
      vendor[i] = text != nullptr ? "true" : "false";
      continue;
    }
    if (text == nullptr) continue;
    const auto number = VendorNumberOfText(attr, text);
    if (!number) return Refusal(client, Loc(client, attr.name), text);
    vendor[i] = attr.syntax == VendorSyntax::Keyword
                    ? std::string(attr.keywords[static_cast<size_t>(*number)])
                    : std::to_string(*number);
  }
  return {};
}

// Saves a posted form; the sentence the page answers with.
std::string Save(pappl_client_t* client, pappl_printer_t* printer, pappl_pr_driver_data_t& data) {
  cups_option_t* form = nullptr;
  const int num_form = papplClientGetForm(client, &form);
  std::string status;
  std::vector<std::string> texts;
  if (num_form == 0) {
    status = Loc(client, "Invalid form data.");
  } else if (!papplClientIsValidForm(client, num_form, form)) {
    status = Loc(client, "Invalid form submission.");
  } else if (status = ReadForm(client, num_form, form, data, texts); status.empty()) {
    cups_option_t* vendor = nullptr;
    int num_vendor = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!texts[i].empty())
        num_vendor =
            cupsAddOption(kVendorAttributes[i].name, texts[i].c_str(), num_vendor, &vendor);
    }
    const bool saved = papplPrinterSetDriverDefaults(printer, &data, num_vendor, vendor);
    // PAPPL tells no event of this change: the next job must see it.
    if (AppConfig* config = ConfigOf(printer))
      config->snapshots.Changed(papplPrinterGetID(printer));
    status = saved ? Loc(client, SaveStatus(papplPrinterGetSystem(printer), "Changes saved."))
                   : Loc(client, "The printer did not take these settings. Nothing was saved.");
    cupsFreeOptions(num_vendor, vendor);
  }
  cupsFreeOptions(num_form, form);
  return status;
}

}  // namespace

void PrintingDefaultsPage(pappl_client_t* client, pappl_printer_t* printer) {
  if (!papplClientHTMLAuthorize(client)) return;
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  std::string status;
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    status = Save(client, printer, data);
    papplPrinterGetDriverData(printer, &data);  // what was saved, or what stands
  }
  const std::unique_ptr<ipp_t, decltype(&ippDelete)> driver_attrs(
      papplPrinterGetDriverAttributes(printer), &ippDelete);

  papplClientHTMLPrinterHeader(client, printer, "Printing Defaults", 0, nullptr, nullptr);
  if (!status.empty())
    papplClientHTMLPrintf(client, "          <div class=\"banner\">%s</div>\n", status.c_str());
  ShowForm(client, printer, data, driver_attrs.get());
  papplClientHTMLPrinterFooter(client);
}

}  // namespace kestrel::app
