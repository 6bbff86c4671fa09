#include "printer_app/web_access.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "printer_app/pappl_private.h"
#include "printer_app/web_pages.h"

namespace kestrel::app {

namespace {

// Which requests to a page change something: all of them on the pages that
// PAPPL authorizes (settings, media, jobs, logs, security, ...), the form
// posts on a printer's status page, which PAPPL takes unauthorized (pause,
// resume, test page, default printer).
enum class Changes { EveryRequest, Posts };

template <typename Object>
struct Page {
  const char* path;  // below the printer's path, or the system's own
  const char* format;
  void (*show)(pappl_client_t*, Object*);
  Changes changes;
  pappl_soptions_t needs;  // the system options PAPPL offers the page with
};

constexpr Page<pappl_printer_t> kPrinterPages[] = {
    {"", "text/html", _papplPrinterWebHome, Changes::Posts, PAPPL_SOPTIONS_NONE},
    {"cancelall", "text/html", _papplPrinterWebCancelAllJobs, Changes::EveryRequest,
     PAPPL_SOPTIONS_NONE},
    {"config", "text/html", _papplPrinterWebConfig, Changes::EveryRequest, PAPPL_SOPTIONS_NONE},
    {"delete", "text/html", _papplPrinterWebDelete, Changes::EveryRequest,
     PAPPL_SOPTIONS_MULTI_QUEUE},
    {"jobs", "text/html", _papplPrinterWebJobs, Changes::EveryRequest, PAPPL_SOPTIONS_NONE},
    {"media", "text/html", _papplPrinterWebMedia, Changes::EveryRequest, PAPPL_SOPTIONS_NONE},
    {"printing", "text/html", PrintingDefaultsPage, Changes::EveryRequest, PAPPL_SOPTIONS_NONE},
};

// The two log pages come last: PAPPL offers them only for a log file of its own.
constexpr Page<pappl_system_t> kSystemPages[] = {
    {"/addprinter", "text/html", AddPrinterPage, Changes::EveryRequest, PAPPL_SOPTIONS_MULTI_QUEUE},
    {"/config", "text/html", _papplSystemWebConfig, Changes::EveryRequest,
     PAPPL_SOPTIONS_MULTI_QUEUE},
    {"/network", "text/html", _papplSystemWebNetwork, Changes::EveryRequest,
     PAPPL_SOPTIONS_WEB_NETWORK},
    {"/security", "text/html", _papplSystemWebSecurity, Changes::EveryRequest,
     PAPPL_SOPTIONS_WEB_SECURITY},
    {"/logs", "text/html", _papplSystemWebLogs, Changes::EveryRequest, PAPPL_SOPTIONS_WEB_LOG},
    {"/logfile.txt", "text/plain", _papplSystemWebLogFile, Changes::EveryRequest,
     PAPPL_SOPTIONS_WEB_LOG},
};
constexpr size_t kLogPages = 2;

// Answers `status` with a plain text of a known length: libcups sends an
// error's body as it is written, not in chunks.
void RespondText(pappl_client_t* client, http_status_t status, const char* message) {
  const std::string text = std::to_string(static_cast<int>(status)) + " - " + httpStatus(status) +
                           "\n\n" + papplClientGetLocString(client, message) + "\n";
  if (papplClientRespond(client, status, nullptr, "text/plain", 0, text.size()))
    httpWrite2(papplClientGetHTTP(client), text.data(), text.size());
}

// Tells a client from another machine where settings are changed.
void Refuse(pappl_client_t* client) {
  papplLogClient(client, PAPPL_LOGLEVEL_INFO,
                 "Refused %s from another machine: no authentication service is set.",
                 papplClientGetURI(client));
  RespondText(client, HTTP_STATUS_FORBIDDEN,
              "Settings are changed on the printer application's own machine. To change them "
              "from other machines, start it with an authentication service (auth-service) and "
              "use https.");
}

// The resource callback of page I of `pages`, for the object it shows.
template <typename Object, const auto& pages, size_t I>
bool Guard(pappl_client_t* client, void* object) {
  const Page<Object>& page = pages[I];
  const bool changes =
      page.changes == Changes::EveryRequest || papplClientGetMethod(client) == HTTP_STATE_POST;
  if (changes && papplSystemGetAuthService(papplClientGetSystem(client)) == nullptr) {
    if (!IsLocalClient(client)) {
      Refuse(client);
      return true;
    }
  } else if (changes && page.changes == Changes::Posts && !papplClientHTMLAuthorize(client)) {
    return true;  // PAPPL has answered: log in, use TLS, or forbidden
  }
  page.show(client, static_cast<Object*>(object));
  return true;
}

template <typename Object, const auto& pages, size_t... I>
constexpr std::array<pappl_resource_cb_t, sizeof...(I)> Guards(std::index_sequence<I...>) {
  return {Guard<Object, pages, I>...};
}

constexpr auto kPrinterGuards =
    Guards<pappl_printer_t, kPrinterPages>(std::make_index_sequence<std::size(kPrinterPages)>());
constexpr auto kSystemGuards =
    Guards<pappl_system_t, kSystemPages>(std::make_index_sequence<std::size(kSystemPages)>());

}  // namespace

bool IsLocalClient(pappl_client_t* client) {
  http_addr_t* address = httpGetAddress(papplClientGetHTTP(client));
  return address != nullptr && (httpAddrFamily(address) == AF_LOCAL || httpAddrLocalhost(address));
}

void GuardSystemPages(pappl_system_t* system, const char* log_file) {
  const pappl_soptions_t options = papplSystemGetOptions(system);
  if ((options & PAPPL_SOPTIONS_WEB_INTERFACE) == 0) return;
  const bool log_is_file = log_file != nullptr && std::strcmp(log_file, "-") != 0 &&
                           std::strcmp(log_file, "syslog") != 0;
  for (size_t i = 0; i < std::size(kSystemPages); ++i) {
    const auto& page = kSystemPages[i];
    if ((options & page.needs) != page.needs) continue;
    if (i + kLogPages >= std::size(kSystemPages) && !log_is_file) continue;
    papplSystemAddResourceCallback(system, page.path, page.format, kSystemGuards[i], system);
  }
}

const char* SaveStatus(pappl_system_t* system, const char* saved) {
  return _papplSystemSaveStatus(system, saved);
}

void GuardPrinterPages(pappl_printer_t* printer) {
  pappl_system_t* system = papplPrinterGetSystem(printer);
  const pappl_soptions_t options = papplSystemGetOptions(system);
  if ((options & PAPPL_SOPTIONS_WEB_INTERFACE) == 0) return;
  for (size_t i = 0; i < std::size(kPrinterPages); ++i) {
    const auto& page = kPrinterPages[i];
    if ((options & page.needs) != page.needs) continue;
    char path[256];
    // "<printer path>/<page>"; the status page's path ends in the slash.
    if (papplPrinterGetPath(printer, page.path, path, sizeof path) == nullptr) continue;
    papplSystemAddResourceCallback(system, path, page.format, kPrinterGuards[i], printer);
  }
}

}  // namespace kestrel::app
