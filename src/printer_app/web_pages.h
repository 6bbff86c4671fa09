// What the application adds to PAPPL's web pages: labels a person reads for
// the printer's own settings, choices and media; for each printer a page and
// a status-page link that say which model it drives and where it is
// connected; and its own Printing Defaults and Add Printer pages.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace kestrel::app {

// Adds the labels to every language of PAPPL's web pages (in English where no
// translation is given), before the system runs.
void AddWebLabels(pappl_system_t* system);

// The labels as the application compiles them in: PAPPL's strings format
// ("key" = "text";).
const char* WebLabels();

// How and where a printer with this device URI is connected: "USB printer:
// usb://...", "Network printer: socket://...", "Printing to a file: file://...".
// (Whether it answers there, the printer's state says.)
std::string ConnectionSummary(const char* device_uri);

// The application's own pages in place of PAPPL's, for the printer or the
// system they are registered with.
void PrintingDefaultsPage(pappl_client_t* client, pappl_printer_t* printer);
void AddPrinterPage(pappl_client_t* client, pappl_system_t* system);

// A row of a page's form ("<field>-row"): its heading, labelling the field
// `field`; then, after the field, the row's line of help. `label` and `help`
// are strings keys.
void FormRowStart(pappl_client_t* client, const char* field, const char* label);
void FormRowEnd(pappl_client_t* client, const char* help);

// For a printer just made: its connection page ("<printer path>/connection")
// and a link to it, named by ConnectionSummary, on the printer's status page.
void AddConnectionPage(pappl_printer_t* printer);

}  // namespace kestrel::app
