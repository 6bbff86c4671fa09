#include "printer_app/web_pages.h"

#include <cstring>
#include <string_view>

namespace kestrel::app {

extern const char kWebLabels[];

namespace {

// The languages of PAPPL 1.3's own web page texts.
constexpr const char* kLanguages[] = {"de", "en", "es", "fr", "it", "ja", "nb-NO", "pl", "tr"};

// A row of the connection page's table; PAPPL escapes both texts.
void Row(pappl_client_t* client, const char* heading, const char* value) {
  papplClientHTMLPrintf(client, "            <tr><th>%s:</th><td>%s</td></tr>\n",
                        papplClientGetLocString(client, heading), value);
}

// The connection page of the printer `data`: model, driver, device URI and
// the IEEE 1284 device ID it goes by.
bool ConnectionPage(pappl_client_t* client, void* data) {
  auto* printer = static_cast<pappl_printer_t*>(data);
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(printer, &driver);
  const char* device_id = papplPrinterGetDeviceID(printer);

  papplClientHTMLPrinterHeader(client, printer, "Connection", 0, nullptr, nullptr);
  papplClientHTMLPuts(client,
                      "          <table class=\"form\">\n"
                      "            <tbody>\n");
  Row(client, "Printer model", driver.make_and_model);
  Row(client, "Driver", papplPrinterGetDriverName(printer));
  Row(client, "Connected at", papplPrinterGetDeviceURI(printer));
  Row(client, "Device ID",
      device_id != nullptr && *device_id != '\0'
          ? device_id
          : papplClientGetLocString(client, "None reported"));
  papplClientHTMLPuts(client,
                      "            </tbody>\n"
                      "          </table>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace

const char* WebLabels() { return kWebLabels; }

void FormRowStart(pappl_client_t* client, const char* field, const char* label) {
  papplClientHTMLPrintf(client,
                        "              <tr id=\"%s-row\"><th style=\"white-space: nowrap;\">"
                        "<label for=\"%s\">%s:</label></th><td>",
                        field, field, papplClientGetLocString(client, label));
}

void FormRowEnd(pappl_client_t* client, const char* help) {
  papplClientHTMLPrintf(client, "<br><small class=\"help\">%s</small></td></tr>\n",
                        papplClientGetLocString(client, help));
}

void AddWebLabels(pappl_system_t* system) {
  for (const char* language : kLanguages) {
    const std::string path = std::string("/kestrel-") + language + ".strings";
    papplSystemAddStringsData(system, path.c_str(), language, kWebLabels);
    // The language keeps the labels; the resource goes. PAPPL 1.3 adds the
    // language of every strings resource to the printer's own attributes at
    // each Get-Printer-Attributes, so that they would grow with every request.
    papplSystemRemoveResource(system, path.c_str());
  }
}

std::string ConnectionSummary(const char* device_uri) {
  const std::string_view uri = device_uri != nullptr ? device_uri : "";
  const std::string_view scheme = uri.substr(0, uri.find(':'));
  const char* how = "Printer at ";
  if (scheme == "usb") {
    how = "USB printer: ";
  } else if (scheme == "socket" || scheme == "snmp" || scheme == "dnssd") {
    how = "Network printer: ";
  } else if (scheme == "file") {
    how = "Printing to a file: ";
  }
  return how + std::string(uri);
}

void AddConnectionPage(pappl_printer_t* printer) {
  char path[256];
  if (papplPrinterGetPath(printer, "connection", path, sizeof path) == nullptr) return;
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", ConnectionPage,
                                 printer);
  papplPrinterAddLink(printer, ConnectionSummary(papplPrinterGetDeviceURI(printer)).c_str(), path,
                      PAPPL_LOPTIONS_STATUS);
}

}  // namespace kestrel::app
