// Who may use the web pages that change the application's settings. PAPPL
// 1.3 refuses IPP changes (Set-Printer-Attributes, adding printers, ...) from
// other machines unless an authentication service is set, but its web forms
// take changes from any address until an authentication service or a web
// password is set. These guards stand in front of PAPPL's pages and give them
// the IPP side's rule: from the machine itself, or through PAPPL's
// authentication (which wants TLS from other machines) when an
// authentication service is set.
#pragma once

#include <pappl/pappl.h>

namespace kestrel::app {

// Whether `client` may use a settings page without PAPPL's authentication:
// it connected through the local socket or from a loopback address.
bool IsLocalClient(pappl_client_t* client);

// Guards the system's settings pages as PAPPL will offer them for its options
// and the log file it was made with (`log_file`: a path, "-" or "syslog");
// before the system runs, which is when PAPPL adds those pages.
void GuardSystemPages(pappl_system_t* system, const char* log_file);

// Guards a printer's pages; for a printer just made (the create callback runs
// before PAPPL adds them).
void GuardPrinterPages(pappl_printer_t* printer);

// Saves the settings changed by this client's request now; `saved` when they
// are on disk (or nothing changed), else the sentence that says they will be
// lost at the next start.
const char* SaveStatus(pappl_system_t* system, const char* saved);

}  // namespace kestrel::app
