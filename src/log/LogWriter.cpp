#include "log/LogWriter.h"

#include "log/DataLog.h"
#include "userfile/UserFileWrite.h"

namespace bms {

SaveOutcome SaveDataLog(const std::string& path, const CBatteryData& record,
                        std::int64_t saveTime) {
    SaveOutcome outcome{SaveResult::Saved, WithTxtExtension(path), {}, {}};

    // Encode everything first: a character that code page 936 lacks must not leave half a
    // log behind, nor touch an existing file.
    std::string bytes;
    std::string encodeError;
    if (!EncodeCp936(ToCrLf(BuildLogText(record, saveTime)), bytes, encodeError)) {
        outcome.result = SaveResult::WriteFailed;
        outcome.error = encodeError;
        return outcome;
    }

    // Replaced whole, so a failed save leaves the old file as it was; never through a link.
    const userfile::WriteOutcome written = userfile::WriteUserFile(outcome.path, bytes);
    if (!written.ok) {
        outcome.result = written.notCreated ? SaveResult::OpenFailed : SaveResult::WriteFailed;
        outcome.error = "The log could not be written: " + written.error;
        return outcome;
    }
    if (written.replacedLink) {
        outcome.note = userfile::ReplacedLinkNote(outcome.path);
    }
    return outcome;
}

}  // namespace bms
