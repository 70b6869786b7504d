#pragma once

// The service report's writer as its callers (bms-cli report, the Trends window) know it. The
// writer, and Qt's PDF writer and painter with it, lives in a module (bms-report.so) that
// only a report loads, so that `bms-cli read` and the window's start-up stay as light as they
// are. Only this header is shared.

#include <string>

#include "service/ReportContent.h"

namespace bms::report {

// Draws content as a PDF (A4, or Letter where the locale measures in inches) at path (UTF-8):
// written to a temporary file beside it and moved into place, so a file that cannot be
// written leaves nothing half-written; only a regular file is written, a link at path is
// replaced, never followed. True, or false with a message that names the path; when true,
// error holds a note to say or nothing.
// Called on the thread of the QGuiApplication; where there is no application yet (bms-cli)
// it makes one on the offscreen platform.
using WriteReportFunction = bool (*)(const service::ReportContent* content, const char* path,
                                     std::string* error);

// What the module exports, unmangled.
inline constexpr const char* kWriteReportSymbol = "BmsWriteServiceReport";

// The module beside the program, in the build tree, or where the package installs it.
// Null with error set when it cannot be loaded. Never unloaded.
WriteReportFunction LoadReportModule(std::string& error);

}  // namespace bms::report
