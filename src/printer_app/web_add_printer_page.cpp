// The Add Printer page, in place of PAPPL's: the printer's name and where it
// is connected (a USB printer found on this machine, a network printer by its
// address and port, or files in a folder, for trying without a printer);
// network printers are looked for only when asked. (PAPPL's page takes no
// port, looks for network printers on every visit, up to ten seconds, and
// aborts the application doing so when avahi-daemon is not running.)
#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "printer_app/driver.h"
#include "printer_app/web_forms.h"
#include "printer_app/web_pages.h"

namespace kestrel::app {

namespace {

constexpr const char* kDefaultPort = "9100";
// The connection choices that are not a device found: fields of the form.
constexpr const char* kNetwork = "network";
constexpr const char* kFolder = "folder";

struct Device {
  std::string info;  // what PAPPL calls it: make and model, or a network name
  std::string uri;
  std::string id;  // IEEE 1284 device ID, if known
};

// What was entered, to show again when it is refused.
struct Entries {
  std::string name;
  std::string connection = kNetwork;
  std::string host;
  std::string port = kDefaultPort;
  std::string folder;
};

// Whether avahi-daemon answers, so that PAPPL can look for network printers
// (it aborts the application when the daemon does not run).
bool DnsSdRunning() {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr) return false;
  int error = 0;
  AvahiClient* client =
      avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags{}, nullptr, nullptr, &error);
  if (client != nullptr) avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return client != nullptr;
}

bool AddDevice(const char* info, const char* uri, const char* id, void* data) {
  static_cast<std::vector<Device>*>(data)->push_back(
      {info != nullptr ? info : "", uri != nullptr ? uri : "", id != nullptr ? id : ""});
  return false;  // go on listing
}

void LogDeviceError(const char* message, void* data) {
  papplLogClient(static_cast<pappl_client_t*>(data), PAPPL_LOGLEVEL_WARN,
                 "Looking for printers: %s", message);
}

// The printers found: USB ones always, network ones when `search_network`,
// those that announce themselves only when avahi-daemon runs (`dns_sd`).
std::vector<Device> FindDevices(pappl_client_t* client, bool search_network, bool dns_sd) {
  std::vector<Device> devices;
  pappl_devtype_t types = PAPPL_DEVTYPE_USB;
  if (search_network) types = types | PAPPL_DEVTYPE_SNMP;
  if (search_network && dns_sd) types = types | PAPPL_DEVTYPE_DNS_SD;
  papplDeviceList(types, AddDevice, &devices, LogDeviceError, client);
  return devices;
}

// A found device's form value, "URI|device ID" as PAPPL's page has it.
std::string DeviceValue(const Device& device) { return device.uri + "|" + device.id; }

// Whether a posted device URI is of a kind the lists offer.
bool IsDeviceScheme(std::string_view uri) {
  for (const char* scheme : {"usb://", "dnssd://", "snmp://", "socket://"})
    if (uri.starts_with(scheme)) return true;
  return false;
}

std::string Formatted(pappl_client_t* client, const char* format, const char* value) {
  char text[1024];
  papplLocFormatString(papplClientGetLoc(client), text, sizeof text, format, value);
  return text;
}

// The device URI and ID the entries choose, or the sentence that refuses
// them in `error`.
bool DeviceOf(pappl_client_t* client, const Entries& e, std::string& uri, std::string& id,
              std::string& error) {
  if (e.connection == kNetwork) {
    const auto socket = SocketDeviceAt(e.host, e.port);
    if (!socket) {
      error = papplClientGetLocString(
          client,
          "Enter the printer's network address (an IP address or a host name) and its "
          "port (1 to 65535; usually 9100).");
      return false;
    }
    // The address is looked up now, so that a mistyped name is said here
    // rather than at the first job.
    http_addrlist_t* list =
        httpAddrGetList(socket->host.c_str(), AF_UNSPEC, std::to_string(socket->port).c_str());
    if (list == nullptr) {
      error = Formatted(client, "The network address %s cannot be found.", socket->host.c_str());
      return false;
    }
    httpAddrFreeList(list);
    uri = socket->uri;
    return true;
  }
  if (e.connection == kFolder) {
    const auto file = FileUri(e.folder);
    struct stat info{};
    if (!file) {
      error = papplClientGetLocString(
          client,
          "Enter the folder as a full path (starting with /) of letters, digits, spaces "
          "and . _ - + , ~ only.");
      return false;
    }
    if (stat(e.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      error = Formatted(client, "There is no folder %s.", e.folder.c_str());
      return false;
    }
    uri = *file;
    return true;
  }
  const size_t bar = e.connection.find('|');
  uri = e.connection.substr(0, bar);
  id = bar == std::string::npos ? "" : e.connection.substr(bar + 1);
  if (!IsDeviceScheme(uri)) {
    error = papplClientGetLocString(client, "Choose how the printer is connected.");
    return false;
  }
  return true;
}

// Adds the printer the form asks for; the sentence that refuses it, or empty
// once the client has been sent to the new printer's page.
std::string Add(pappl_client_t* client, pappl_system_t* system, Entries& e) {
  cups_option_t* form = nullptr;
  const int num_form = papplClientGetForm(client, &form);
  std::string status;
  if (num_form == 0) {
    status = papplClientGetLocString(client, "Invalid form data.");
  } else if (!papplClientIsValidForm(client, num_form, form)) {
    status = papplClientGetLocString(client, "Invalid form submission.");
  } else {
    auto value = [&](const char* name) {
      const char* text = cupsGetOption(name, num_form, form);
      return std::string(text != nullptr ? text : "");
    };
    e = {value("printer_name"), value("connection"), value("hostname"), value("port"),
         value("folder")};
    std::string uri, id;
    if (e.name.empty()) {
      status = papplClientGetLocString(client, "Enter a name for the printer.");
    } else if (DeviceOf(client, e, uri, id, status)) {
      pappl_printer_t* printer = papplPrinterCreate(system, 0, e.name.c_str(), kDriverName,
                                                    id.empty() ? nullptr : id.c_str(), uri.c_str());
      if (printer != nullptr) {
        // Announces it on the network, as PAPPL's page does.
        papplPrinterSetDNSSDName(printer, e.name.c_str());
        char path[256];
        papplPrinterGetPath(printer, "", path, sizeof path);
        papplClientRespondRedirect(client, HTTP_STATUS_FOUND, path);
      } else if (errno == EEXIST) {
        status = papplClientGetLocString(client, "A printer with that name already exists.");
      } else if (errno == EINVAL) {
        status = papplClientGetLocString(client,
                                         "Printer names must start with a letter or underscore "
                                         "and cannot contain special characters.");
      } else {
        status = std::strerror(errno);
      }
    }
  }
  cupsFreeOptions(num_form, form);
  return status;
}

// A text or number field of the form, in a row of its own.
void FieldRow(pappl_client_t* client, const char* type, const char* name, const std::string& value,
              const char* label, const char* attributes, const char* help) {
  FormRowStart(client, name, label);
  papplClientHTMLPrintf(client, "<input type=\"%s\" name=\"%s\" id=\"%s\" value=\"%s\"", type, name,
                        name, value.c_str());
  papplClientHTMLPuts(client, attributes);
  papplClientHTMLPuts(client, ">");
  FormRowEnd(client, help);
}

void ConnectionRow(pappl_client_t* client, const Entries& e, const std::vector<Device>& devices) {
  FormRowStart(client, "connection", "Connection");
  papplClientHTMLPuts(
      client, "<select name=\"connection\" id=\"connection\" onChange=\"show_connection();\">");
  auto option = [&](const std::string& value, const char* label) {
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", value.c_str(),
                          value == e.connection ? " selected" : "", label);
  };
  option(kNetwork, papplClientGetLocString(client, "Network printer, by its address and port"));
  for (const Device& device : devices) {
    const std::string label = device.info + " (" + device.uri + ")";
    option(DeviceValue(device), label.c_str());
  }
  option(kFolder,
         papplClientGetLocString(client, "Files in a folder, for trying without a printer"));
  papplClientHTMLPuts(client, "</select>");
  FormRowEnd(client, "help.kestrel-connection");
}

void ShowForm(pappl_client_t* client, const Entries& e, const std::vector<Device>& devices,
              bool searched, bool dns_sd) {
  papplClientHTMLStartForm(client, papplClientGetURI(client), false);
  papplClientHTMLPuts(client, "          <table class=\"form\">\n            <tbody>\n");
  FieldRow(client, "text", "printer_name", e.name, "Name", " required",
           "help.kestrel-printer-name");
  ConnectionRow(client, e, devices);

  FieldRow(client, "text", "hostname", e.host, "Network address", " placeholder=\"192.168.1.50\"",
           "help.kestrel-hostname");
  FieldRow(client, "number", "port", e.port, "Port", " min=\"1\" max=\"65535\"",
           "help.kestrel-port");
  FieldRow(client, "text", "folder", e.folder, "Folder", " placeholder=\"/var/tmp/receipts\"",
           "help.kestrel-folder");

  papplClientHTMLPrintf(
      client,
      "              <tr><th>%s:</th><td>%s</td></tr>\n"
      "              <tr><th></th><td><input type=\"submit\" value=\"%s\"></td></tr>\n"
      "            </tbody>\n"
      "          </table>\n"
      "        </form>\n",
      papplClientGetLocString(client, "Driver"), kDriverDescription,
      papplClientGetLocString(client, "Add Printer"));

  papplClientHTMLPrintf(
      client, "          <p><a class=\"btn\" href=\"/addprinter?search=network\">%s</a> %s</p>\n",
      papplClientGetLocString(client, "Look for Network Printers"),
      papplClientGetLocString(client, "help.kestrel-search"));
  if (searched && !dns_sd)
    papplClientHTMLPrintf(client, "          <p>%s</p>\n",
                          papplClientGetLocString(client, "help.kestrel-no-dns-sd"));
  // Shows the fields of the chosen connection only.
  papplClientHTMLPuts(
      client,
      "        <script>function show_connection() {\n"
      "  let value = document.forms['form']['connection'].value;\n"
      "  for (let [row, on] of [['hostname', value == 'network'], ['port', value == 'network'], "
      "['folder', value == 'folder']]) {\n"
      "    document.getElementById(row + '-row').style.display = on ? '' : 'none';\n"
      "    document.forms['form'][row].disabled = !on;\n"
      "  }\n"
      "}\n"
      "show_connection();</script>\n");
}

}  // namespace

void AddPrinterPage(pappl_client_t* client, pappl_system_t* system) {
  if (!papplClientHTMLAuthorize(client)) return;
  Entries entries;
  std::string status;
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    status = Add(client, system, entries);
    if (status.empty()) return;  // sent to the new printer's page
  }
  const char* query = papplClientGetOptions(client);
  const bool search = query != nullptr && std::strcmp(query, "search=network") == 0;
  const bool dns_sd = search && DnsSdRunning();
  const std::vector<Device> devices = FindDevices(client, search, dns_sd);

  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return;
  papplClientHTMLHeader(client, "Add Printer", 0);
  papplClientHTMLPrintf(client,
                        "    <div class=\"content\">\n"
                        "      <div class=\"row\">\n"
                        "        <div class=\"col-12\">\n"
                        "          <h1 class=\"title\">%s</h1>\n",
                        papplClientGetLocString(client, "Add Printer"));
  if (!status.empty())
    papplClientHTMLPrintf(client, "          <div class=\"banner\">%s</div>\n", status.c_str());
  papplClientHTMLPrintf(client, "          <p>%s</p>\n",
                        papplClientGetLocString(client, "help.kestrel-add-printer"));
  ShowForm(client, entries, devices, search, dns_sd);
  papplClientHTMLPuts(client,
                      "        </div>\n"
                      "      </div>\n"
                      "    </div>\n");
  papplClientHTMLFooter(client);
}

}  // namespace kestrel::app
