/*
 * Sends a finished record to its destination, either a saved log file or standard output, and
 * reports success as 0 and failure as 1.
 */
#include "cli/ResultOutput.h"

#include <cstdio>

#include "cli/Output.h"
#include "cli/RecordJson.h"
#include "data/BatteryData.h"
#include "data/Text.h"
#include "log/DataLog.h"
#include "log/LogWriter.h"

namespace bms::cli {

int EmitRecord(const CBatteryData& record, const OutputChoice& choice, std::int64_t saveTime) {
    // A log file name takes precedence: the json choice is then not looked at, and standard output
    // gets only the path.
    if (!choice.logFile.empty()) {
        const SaveOutcome outcome = SaveDataLog(choice.logFile, record, saveTime);
        if (outcome.result == SaveResult::Saved) {
            if (!outcome.note.empty()) {
                Say(outcome.note);
            }
            // Status 1 here can also mean that the log was saved but its path could not be
            // printed.
            return PrintResult(outcome.path + "\n") ? 0 : 1;
        }
        Say("Data save failed.");
        if (!outcome.error.empty()) {
            Say(outcome.error);
        }
        return 1;
    }
    // Board texts reach a terminal here; the saved log keeps them as they came.
    const std::string text =
        choice.json ? RecordToJson(record) : Latin1ToUtf8(BuildLogText(record, saveTime));
    return PrintResult(text) ? 0 : 1;
}

}  // namespace bms::cli
