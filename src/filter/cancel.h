// Cancellation: CUPS stops a cancelled job with SIGTERM. The stream is then
// brought to a clean end (the band being written finishes, the copy gets its
// page end, the document its epilogue) rather than cut inside a command.
#pragma once

namespace kestrel {

// Installs the SIGTERM handler (with SA_RESTART, so reads and writes go on).
void InstallCancelHandler();

// True once the job has been cancelled.
bool JobCancelled();

}  // namespace kestrel
