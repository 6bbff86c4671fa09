#include "printer_app/app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/job_context.h"
#include "documents/renderer_pool.h"
#include "printer_app/document_job.h"
#include "printer_app/driver.h"
#include "printer_app/printer_snapshots.h"
#include "printer_app/raster_job.h"
#include "printer_app/web_access.h"
#include "printer_app/web_pages.h"
#include "settings/settings.h"

namespace kestrel::app {

namespace {

constexpr const char* kVersion = "0.1.0";
// PAPPL's web pages need a footer (without one every page fails);
// papplMainloop gives it to the server's system.
constexpr const char* kFooterHtml =
    "kestrel printer application for the QRVN TK51 receipt and label printer";

pappl_pr_driver_t kDrivers[] = {
    {kDriverName, kDriverDescription, kDeviceId, nullptr},
};

// What the server sub-command needs beyond PAPPL: the PPD, the document
// renderer and the renderers kept for image documents, and the state file.
// The pool outlives the system: it ends the idle renderers when the server
// has stopped. It keeps a renderer for each of up to 16 printers printing
// images at once: a fuller pool ends the renderers it gets back, and each
// printer's next image then costs a process start.
struct Server {
  documents::RendererPool renderers{16};
  AppConfig config;
  const char* default_ppd = nullptr;
  const char* default_renderer = nullptr;
  std::string state_file;
};

bool ParseLogLevel(const char* text, pappl_loglevel_t& level) {
  static constexpr struct {
    const char* name;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                 {"error", PAPPL_LOGLEVEL_ERROR},
                 {"warn", PAPPL_LOGLEVEL_WARN},
                 {"info", PAPPL_LOGLEVEL_INFO},
                 {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& l : kLevels) {
    if (std::strcmp(text, l.name) == 0) {
      level = l.level;
      return true;
    }
  }
  return false;
}

// A port number of 1 to 65535, or 0 (PAPPL picks one) when `text` is null.
bool ParsePort(const char* text, int& port) {
  port = 0;
  if (text == nullptr) return true;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// The settings a job gets from the PPD alone, over the built-in values.
DocSettings PpdDefaults(const char* ppd_path) {
  DocSettings defaults = BuiltinSettings();
  set_pstops_with_ppd(defaults, ppd_path, JobContext{});
  return defaults;
}

// PAPPL's run loop waits up to 30 s for a connection when idle, and only then
// sees a Shutdown-System request (the shutdown sub-command): a timer every
// second bounds that wait. It also reaps the idle renderers that have ended
// (killed from outside).
bool WakeRunLoop(pappl_system_t*, void* data) {
  static_cast<documents::RendererPool*>(data)->ReapExited();
  return true;
}

bool SaveState(pappl_system_t* system, void* data) {
  return papplSystemSaveState(system, static_cast<Server*>(data)->state_file.c_str());
}

pappl_system_t* CreateSystem(int num_options, cups_option_t* options, void* data) {
  Server& server = *static_cast<Server*>(data);
  auto option = [&](const char* name) { return cupsGetOption(name, num_options, options); };

  pappl_loglevel_t level = PAPPL_LOGLEVEL_UNSPEC;
  if (const char* text = option("log-level"); text != nullptr && !ParseLogLevel(text, level)) {
    std::fprintf(stderr, "kestrel-printer-app: Bad log-level value '%s'.\n", text);
    return nullptr;
  }
  int port = 0;
  if (!ParsePort(option("server-port"), port)) {
    std::fprintf(stderr, "kestrel-printer-app: Bad server-port value '%s'.\n",
                 option("server-port"));
    return nullptr;
  }
  const char* ppd = option("ppd-file") != nullptr ? option("ppd-file") : server.default_ppd;
  if (ppd == nullptr || access(ppd, R_OK) != 0) {
    std::fprintf(stderr, "kestrel-printer-app: Cannot read the printer's PPD '%s'.\n",
                 ppd != nullptr ? ppd : "");
    return nullptr;
  }
  server.config.ppd_path = ppd;
  server.config.ppd_defaults = PpdDefaults(ppd);
  const char* renderer = option("document-renderer") != nullptr ? option("document-renderer")
                                                                : server.default_renderer;
  server.config.renderer_path = renderer != nullptr ? renderer : "";
  server.config.renderers = &server.renderers;

  const char* log_file = option("log-file");
  pappl_system_t* system =
      papplSystemCreate(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                            PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY,
                        "kestrel", port, "_print,_universal", option("spool-directory"),
                        log_file != nullptr ? log_file : "-", level, option("auth-service"), false);
  if (system == nullptr) return nullptr;

  // A server that a client sub-command starts for itself listens on the
  // local socket only.
  if (option("private-server") == nullptr &&
      !papplSystemAddListeners(system, option("listen-hostname"))) {
    std::fprintf(stderr, "kestrel-printer-app: Cannot listen for connections.\n");
    papplSystemDelete(system);
    return nullptr;
  }
  papplSystemSetHostName(system, option("server-hostname"));
  AddWebLabels(system);
  GuardSystemPages(system, log_file != nullptr ? log_file : "-");
  papplSystemAddTimerCallback(system, 0, 1, WakeRunLoop, &server.renderers);
  papplSystemSetEventCallback(system, SnapshotEvents, &server.config.snapshots);
  // Before any printer is made, so that each lists the formats.
  for (const char* format : kDocumentFormats)
    papplSystemAddMIMEFilter(system, format, kRawFormat, PrintDocument, &server.config);
  papplSystemSetPrinterDrivers(system, static_cast<int>(std::size(kDrivers)), kDrivers,
                               AutoAddCallback, CreateCallback, DriverCallback, &server.config);

  // With state-file the printers and their settings are kept there; without
  // it PAPPL keeps them in its usual place (as root, under /var/lib).
  if (const char* state = option("state-file")) {
    server.state_file = state;
    if (access(state, F_OK) == 0 && !papplSystemLoadState(system, state)) {
      std::fprintf(stderr, "kestrel-printer-app: Cannot load the state file '%s'.\n", state);
      papplSystemDelete(system);
      return nullptr;
    }
    // Saved once at the start, so that a state file that cannot be written
    // is told now rather than at the first change, which it would lose.
    if (!papplSystemSaveState(system, state))
      std::fprintf(stderr,
                   "kestrel-printer-app: Cannot write the state file '%s': %s; changes to the "
                   "printers will be lost when the server stops.\n",
                   state, std::strerror(errno));
    papplSystemSetSaveCallback(system, SaveState, &server);
  }
  return system;
}

void Usage(void*) {
  std::puts(
      "Usage: kestrel-printer-app SUB-COMMAND [OPTIONS] [FILENAME]\n"
      "\n"
      "Sub-commands: add, autoadd, cancel, default, delete, devices, drivers, jobs,\n"
      "modify, options, pause, printers, resume, server, shutdown, status, submit.\n"
      "\n"
      "Options:\n"
      "  -a               Cancel all jobs (cancel).\n"
      "  -d PRINTER       Specify printer.\n"
      "  -j JOB-ID        Specify job ID (cancel).\n"
      "  -m DRIVER-NAME   Specify driver (add): kestrel_tk51, or auto.\n"
      "  -n COPIES        Specify number of copies (submit).\n"
      "  -o NAME=VALUE    Specify option (add,modify,server,submit).\n"
      "  -u URI           Specify ipp: or ipps: printer/server.\n"
      "  -v DEVICE-URI    Specify socket:, usb: or file: device (add).\n"
      "\n"
      "Server options (-o NAME=VALUE): listen-hostname, server-hostname, server-port,\n"
      "spool-directory, log-file, log-level (fatal, error, warn, info, debug),\n"
      "auth-service, state-file (where printers and their settings are kept),\n"
      "ppd-file (the printer's PPD, for the job settings), document-renderer (the\n"
      "program that reads PDF, PNG and JPEG documents).");
}

}  // namespace

int RunPrinterApp(int argc, char* argv[], const char* default_ppd, const char* default_renderer) {
  Server server;
  server.default_ppd = default_ppd;
  server.default_renderer = default_renderer;
  return papplMainloop(argc, argv, kVersion, kFooterHtml, static_cast<int>(std::size(kDrivers)),
                       kDrivers, AutoAddCallback, DriverCallback, nullptr, nullptr, CreateSystem,
                       Usage, &server);
}

}  // namespace kestrel::app
