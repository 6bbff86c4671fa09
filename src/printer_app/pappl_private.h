// PAPPL 1.3's functions that the application calls although PAPPL's headers
// do not declare them: the web pages that PAPPL registers for its printers
// and system, which the guards of web_access.cpp wrap, and the sentence its
// pages show after saving. libpappl exports them; this is the one place that
// names them. cmake/pappl.cmake checks, once PAPPL is built, that each name
// declared here is defined in the library, so that another PAPPL fails the
// build with the name it lacks rather than at the link.
//
// PAPPL's public interface has no way to put a guard in front of its own
// pages: the authorization callback (papplSystemSetAuthCallback) that
// papplClientHTMLAuthorize consults decides who may create and handle jobs
// as well, and with it set PAPPL refuses jobs from other machines without
// TLS.
#pragma once

#include <pappl/pappl.h>

extern "C" {
void _papplPrinterWebCancelAllJobs(pappl_client_t* client, pappl_printer_t* printer);
void _papplPrinterWebConfig(pappl_client_t* client, pappl_printer_t* printer);
void _papplPrinterWebDelete(pappl_client_t* client, pappl_printer_t* printer);
void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer);
void _papplPrinterWebJobs(pappl_client_t* client, pappl_printer_t* printer);
void _papplPrinterWebMedia(pappl_client_t* client, pappl_printer_t* printer);
void _papplSystemWebConfig(pappl_client_t* client, pappl_system_t* system);
void _papplSystemWebLogFile(pappl_client_t* client, pappl_system_t* system);
void _papplSystemWebLogs(pappl_client_t* client, pappl_system_t* system);
void _papplSystemWebNetwork(pappl_client_t* client, pappl_system_t* system);
void _papplSystemWebSecurity(pappl_client_t* client, pappl_system_t* system);
const char* _papplSystemSaveStatus(pappl_system_t* system, const char* status);
}
