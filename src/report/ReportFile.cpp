// The drawn report put in its file.

#include "report/ServiceReport.h"
#include "userfile/UserFileWrite.h"

namespace bms::report {

bool WriteServiceReport(const service::ReportContent& content, const QString& path,
                        std::string& error) {
    error.clear();
    const std::string named = path.toStdString();
    // Drawn whole in memory first: a drawing that fails touches no file.
    const QByteArray pdf = DrawServiceReport(content);
    if (pdf.isEmpty()) {
        error = "The report " + named + " could not be drawn.";
        return false;
    }
    const userfile::WriteOutcome written = userfile::WriteUserFile(
        named, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
    if (!written.ok) {
        error = "The report cannot be written to " + named + ": " + written.error;
        return false;
    }
    if (written.replacedLink) {
        error = userfile::ReplacedLinkNote(named);
    }
    return true;
}

}  // namespace bms::report
