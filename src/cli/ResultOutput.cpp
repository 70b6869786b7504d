#include "cli/ResultOutput.h"

#include <cstdio>

#include "cli/RecordJson.h"
#include "data/BatteryData.h"
#include "data/Text.h"
#include "log/DataLog.h"
#include "log/LogWriter.h"

namespace bms::cli {

namespace {

// Board texts reach a terminal here: control characters (C0, DEL and C1) could move the
// cursor or start escape sequences, so they are shown as '?'. The saved file keeps them.
std::string PrintableLatin1(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || (byte >= 0x7F && byte < 0xA0)) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

int EmitRecord(const CBatteryData& record, const OutputChoice& choice, std::int64_t saveTime) {
    if (!choice.logFile.empty()) {
        const SaveOutcome outcome = SaveDataLog(choice.logFile, record, saveTime);
        if (outcome.result == SaveResult::Saved) {
            std::printf("%s\n", outcome.path.c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "Data save failed.\n");
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "%s\n", outcome.error.c_str());
        }
        return 1;
    }
    const std::string text = choice.json
                                 ? RecordToJson(record)
                                 : Latin1ToUtf8(PrintableLatin1(BuildLogText(record, saveTime)));
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "The result could not be written to standard output.\n");
        return 1;
    }
    return 0;
}

}  // namespace bms::cli
