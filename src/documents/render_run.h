// What every renderer program does around drawing its document: it reads its
// settings from its arguments, sets its own limits, greets the parent, reads
// the document from standard input and writes the records of
// render_protocol.h to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pages.h"
#include "documents/documents.h"
#include "documents/image_page.h"

namespace kestrel::documents {

// Draws a document read whole and sends its pages, its end or its error;
// returns the exit status.
using RenderFunction = int (*)(const std::vector<uint8_t>& data, const RenderSettings& settings);

// A renderer's main: the settings from `argv` (exit status 2 when they are
// not understood), the limits of processor time, address space and core
// files set (exit status 127 when they cannot be), the greeting, the fault
// asked for, the document, then `render`.
int RunRenderer(int argc, char** argv, RenderFunction render);

// A renderer serving documents one after another, as `program serve
// memory-bytes=N` (exit status 2 otherwise): its address space limited at
// the start, then for each request on standard input (a packet of the
// settings' arguments, each ending in a NUL, with the document's descriptor)
// the greeting, the fault asked for, the document and `render`, under a
// processor-time timer armed for that document; the memory the document
// took is given back before the next request. Exit status 0 when the parent
// closes its socket, 2 for a request not understood (or a PDF document), 127
// when a limit cannot be set.
int ServeDocuments(int argc, char** argv, RenderFunction render);

// Sets the process's limits from `settings`; false when one cannot be set.
bool SetRenderLimits(const RenderSettings& settings);

void Send(const std::vector<uint8_t>& record);
void SendPage(int32_t number, const GrayPage& page);
// Sends an error record; returns the exit status 0.
int SendError(ErrorKind kind, const std::string& message);

// The page of a PNG or JPEG document, sent as page 1 when the ranges select
// it.
int RenderImage(const std::vector<uint8_t>& data, const RenderSettings& settings);

}  // namespace kestrel::documents
