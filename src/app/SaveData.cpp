// The data log, saved where the user chooses.

#include <QFileDialog>

#include "app/CBMSDlg.h"
#include "data/Text.h"
#include "log/LogWriter.h"

namespace bms::app {

// Replaces each path separator and control character with one underscore, so the length stays the
// same and the result can't point into another folder: "A/12" becomes "A_12".
QString CBMSDlg::SafeFileName(const QString& serialNumber) {
    QString name;
    name.reserve(serialNumber.size());
    for (const QChar c : serialNumber) {
        const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
                            c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0);
        name += unsafe ? QLatin1Char('_') : c;
    }
    // Neither name holds a character replaced above, yet both stand for folders; they become "_"
    // and "__". An empty name stays empty.
    if (name == "." || name == "..") {
        name.fill(QLatin1Char('_'));
    }
    return name;
}

void CBMSDlg::OnSaveData() {
    // Latin-1 turns every byte into one character, so bytes 0x80 to 0x9F arrive as the control
    // characters that SafeFileName replaces.
    const QString proposed = SafeFileName(QString::fromLatin1(VisibleText(record_.m_serialNumber)));
    QString path;
    if (saveFileChooser_) {
        path = saveFileChooser_(this, proposed);
    } else {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter("Text Files (*.txt)");
        // Saving over an existing log asks nothing; a new name is accepted as well.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.selectFile(proposed);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            path = dialog.selectedFiles().constFirst();
        }
    }
    // Cancelling leaves the path empty and ends here without a message.
    if (path.isEmpty()) {
        return;
    }
    // The dialog runs its own event loop, so the record may have changed since the click; what is
    // saved is its state now.
    const SaveOutcome outcome = SaveDataLog(path.toStdString(), record_, clock_->Now());
    switch (outcome.result) {
        case SaveResult::Saved:
            // A note accompanies a successful save, so it is added below the success message.
            ShowMessage(outcome.note.empty()
                            ? QString("Data saved successfully.")
                            : "Data saved successfully.\n" + QString::fromStdString(outcome.note));
            break;
        case SaveResult::OpenFailed:
            ShowMessage("Data save failed.");
            break;
        case SaveResult::WriteFailed:
            ShowMessage(QString::fromStdString(outcome.error));
            break;
    }
}

}  // namespace bms::app
