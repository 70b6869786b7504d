#include "log/LogWriter.h"

#include <QSaveFile>
#include <QString>

#include "log/DataLog.h"

namespace bms {

SaveOutcome SaveDataLog(const std::string& path, const CBatteryData& record,
                        std::int64_t saveTime) {
    SaveOutcome outcome{SaveResult::Saved, WithTxtExtension(path), {}};

    // Encode everything first: a character that code page 936 lacks must not leave half a
    // log behind, nor touch an existing file.
    std::string bytes;
    std::string encodeError;
    if (!EncodeCp936(ToCrLf(BuildLogText(record, saveTime)), bytes, encodeError)) {
        outcome.result = SaveResult::WriteFailed;
        outcome.error = encodeError;
        return outcome;
    }

    // The log goes to a temporary file beside the target and replaces it only when complete,
    // so a failed save leaves the old file whole.
    QSaveFile file(
        QString::fromUtf8(outcome.path.data(), static_cast<qsizetype>(outcome.path.size())));
    // Unbuffered, and written until done: through Qt's write buffer a short write on a full
    // disk (or past the file-size limit) went unnoticed, and commit then put a cut-off log in
    // place of the old file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        outcome.result = SaveResult::OpenFailed;
        outcome.error = file.errorString().toStdString();
        return outcome;
    }
    const auto size = static_cast<qint64>(bytes.size());
    qint64 done = 0;
    while (done < size) {
        const qint64 written = file.write(bytes.data() + done, size - done);
        if (written <= 0) {
            outcome.result = SaveResult::WriteFailed;
            outcome.error = "The log could not be written: " + file.errorString().toStdString();
            file.cancelWriting();
            return outcome;
        }
        done += written;
    }
    if (!file.commit()) {
        outcome.result = SaveResult::WriteFailed;
        outcome.error = "The log could not be written: " + file.errorString().toStdString();
        return outcome;
    }
    return outcome;
}

}  // namespace bms
