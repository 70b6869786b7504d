#pragma once

// The service report's pages, drawn with QPainter on Qt's PDF writer. Inside the module;
// callers reach it through ReportModule.h.

#include <QByteArray>
#include <QString>

#include <string>

#include "service/ReportContent.h"

namespace bms::report {

// The whole report as PDF bytes. Needs a QGuiApplication (fonts).
QByteArray DrawServiceReport(const service::ReportContent& content);

// Draws the report and puts it at path through a temporary file beside it, never through a
// link and never into a device: true, or false with a message that names the path, and then
// nothing at path has changed. When true, error holds a note to say (a symbolic link at path
// was replaced by the report) or nothing.
bool WriteServiceReport(const service::ReportContent& content, const QString& path,
                        std::string& error);

}  // namespace bms::report
