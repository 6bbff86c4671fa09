// kestrel-printer-app: an IPP Everywhere printer application for the QRVN
// TK51, printing through the same page pipeline as kestrelfilter.
#include "printer_app/app.h"

int main(int argc, char* argv[]) {
  return kestrel::app::RunPrinterApp(argc, argv, KESTREL_APP_PPD_PATH, KESTREL_APP_RENDERER_PATH);
}
