// What the application adds to PAPPL's web pages: labels a person reads for
// the printer's own settings, choices and media, and for each printer a page
// and a status-page link that say which model it drives and where it is
// connected.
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

// How and where a printer with this device URI is connected, in a sentence:
// "Connected by USB: usb://...", "Connected over the network: socket://...".
std::string ConnectionSummary(const char* device_uri);

// For a printer just made: its connection page ("<printer path>/connection")
// and a link to it, named by ConnectionSummary, on the printer's status page.
void AddConnectionPage(pappl_printer_t* printer);

}  // namespace kestrel::app
