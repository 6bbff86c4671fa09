/*
 * Passes the printer stream to the PAPPL device; a short write counts as failed and silences later
 * writes and flushes.
 */
#include "printer_app/device_sink.h"

#include <sys/types.h>

namespace kestrel::app {

void DeviceSink::Write(const uint8_t* data, size_t size) {
  if (failed_ || size == 0) return;
  failed_ = papplDeviceWrite(device_, data, size) != static_cast<ssize_t>(size);
}

void DeviceSink::Flush() {
  if (!failed_) papplDeviceFlush(device_);
}

}  // namespace kestrel::app
