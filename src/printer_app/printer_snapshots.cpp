/*
 * Keeps one reading of each printer's driver attributes for jobs to share until an event makes it
 * old. SnapshotEvents turns PAPPL's events into Changed or Forget, and Get compares an entry's two
 * counters to choose between the kept snapshot and a new reading. The mutex guards the map alone;
 * a job's shared_ptr keeps its snapshot alive after the entry is replaced or erased.
 */
#include "printer_app/printer_snapshots.h"

#include "printer_app/ipp_settings.h"

namespace kestrel::app {

PrinterSnapshot::PrinterSnapshot(ipp_t* driver_attrs)
    : attrs_(driver_attrs), index_(driver_attrs), vendor_(VendorDefaultsOf(index_)) {}

PrinterSnapshot::~PrinterSnapshot() { ippDelete(attrs_); }

std::shared_ptr<const PrinterSnapshot> PrinterSnapshots::Get(pappl_printer_t* printer) {
  const int id = papplPrinterGetID(printer);
  uint64_t changes = 0;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[id];
    if (entry.snapshot && entry.read == entry.changes) return entry.snapshot;
    changes = entry.changes;
  }
  // Read without our lock: a change that comes meanwhile counts one more, so
  // that the next job reads again.
  auto snapshot = std::make_shared<const PrinterSnapshot>(papplPrinterGetDriverAttributes(printer));
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[id];
  // When readings overlap, the one begun after more changes stays: once a reading from count 3 is
  // stored, one from count 2 goes only to its own caller.
  if (changes >= entry.read) {
    entry.snapshot = snapshot;
    entry.read = changes;
  }
  return snapshot;
}

void PrinterSnapshots::Changed(int id) {
  std::lock_guard lock(mutex_);
  ++entries_[id].changes;
}

void PrinterSnapshots::Forget(int id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void SnapshotEvents(pappl_system_t*, pappl_printer_t* printer, pappl_job_t*, pappl_event_t event,
                    void* data) {
  if (printer == nullptr || data == nullptr) return;
  auto* snapshots = static_cast<PrinterSnapshots*>(data);
  if (event & PAPPL_EVENT_PRINTER_DELETED)
    snapshots->Forget(papplPrinterGetID(printer));
  else if (event & (PAPPL_EVENT_PRINTER_CONFIG_CHANGED | PAPPL_EVENT_PRINTER_CREATED))
    snapshots->Changed(papplPrinterGetID(printer));
}

}  // namespace kestrel::app
