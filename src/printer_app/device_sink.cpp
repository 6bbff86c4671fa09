/*
 * Passes the printer stream to PAPPL's device and latches the first failure, found either by a
 * short write or by a byte count that lags after a flush.
 */
#include "printer_app/device_sink.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

namespace kestrel::app {

DeviceSink::DeviceSink(pappl_job_t* job, pappl_device_t* device)
    : job_(job), device_(device), start_bytes_(DeviceBytes()) {}

void DeviceSink::Write(const uint8_t* data, size_t size) {
  if (failed_ || size == 0) return;
  if (papplDeviceWrite(device_, data, size) != static_cast<ssize_t>(size)) {
    Fail(errno);
    return;
  }
  handed_ += size;
}

// papplDeviceFlush reports no failure: the bytes the device has written tell.
void DeviceSink::Flush() {
  if (failed_) return;
  papplDeviceFlush(device_);
  // With 500 bytes written before this sink and 200 handed over since, the device must now report
  // at least 700.
  if (DeviceBytes() - start_bytes_ < handed_) Fail(errno);
}

size_t DeviceSink::DeviceBytes() const {
  pappl_devmetrics_t metrics{};
  papplDeviceGetMetrics(device_, &metrics);
  return metrics.write_bytes;
}

void DeviceSink::Fail(int error) {
  failed_ = true;
  // A short write can leave errno at 0, so EIO supplies the text then.
  const char* reason = std::strerror(error != 0 ? error : EIO);
  papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer: %s.", reason);
  papplJobSetMessage(job_, "Unable to write to the printer: %s.", reason);
}

}  // namespace kestrel::app
