// What a job takes from its printer beyond PAPPL's print options: the
// printer's driver attributes (the values it supports and its kestrel
// defaults), read once for each change of the printer's settings and shared
// by the jobs that follow, not copied for every job.
#pragma once

#include <cups/ipp.h>
#include <pappl/pappl.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "printer_app/validation.h"
#include "printer_app/vendor_attributes.h"

namespace kestrel::app {

// One reading of a printer's driver attributes; nothing changes it after it
// is made, so that jobs on several threads read it at once.
class PrinterSnapshot {
 public:
  // Takes `driver_attrs` (papplPrinterGetDriverAttributes's copy).
  explicit PrinterSnapshot(ipp_t* driver_attrs);
  ~PrinterSnapshot();
  PrinterSnapshot(const PrinterSnapshot&) = delete;
  PrinterSnapshot& operator=(const PrinterSnapshot&) = delete;

  const PrinterAttributes& attributes() const { return index_; }
  // The kestrel defaults by option number (VendorDefaultsOf).
  const std::array<std::optional<int>, kVendorCount>& vendor_defaults() const { return vendor_; }

 private:
  ipp_t* attrs_;
  PrinterAttributes index_;
  std::array<std::optional<int>, kVendorCount> vendor_;
};

// Each printer's current snapshot, by printer ID. A change of a printer's
// settings (Set-Printer-Attributes, the Printing Defaults page) marks its
// snapshot old; the next job reads the printer's attributes again. A printer
// that has none yet (new, or since the server started) gets one at its
// first job.
class PrinterSnapshots {
 public:
  // The printer's snapshot, read now when the last one is older than the
  // printer's last change. Takes the printer's lock (to copy its attributes):
  // never call it with a PAPPL lock held.
  std::shared_ptr<const PrinterSnapshot> Get(pappl_printer_t* printer);
  // The settings of printer `id` changed. Takes no PAPPL lock, so that it may
  // be called from PAPPL's event callback, under PAPPL's locks.
  void Changed(int id);
  // Printer `id` was deleted.
  void Forget(int id);

 private:
  struct Entry {
    uint64_t changes = 1;  // changes seen
    uint64_t read = 0;     // the changes the snapshot was read after
    std::shared_ptr<const PrinterSnapshot> snapshot;
  };
  std::mutex mutex_;
  std::map<int, Entry> entries_;
};

// papplSystemSetEventCallback's callback; `data` is the PrinterSnapshots.
// Marks a printer's snapshot old when its settings change or it is made,
// and forgets a printer that is deleted.
void SnapshotEvents(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job,
                    pappl_event_t event, void* data);

}  // namespace kestrel::app
