#include "cli/Output.h"

#include <cstdio>
#include <string>

#include "data/Text.h"

namespace bms::cli {

bool PrintResult(std::string_view text) {
    const std::string clean = CleanText(text, "\n\t");
    const bool written = std::fwrite(clean.data(), 1, clean.size(), stdout) == clean.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout) != 0) {
        Say("The result could not be written to standard output.");
        return false;
    }
    return true;
}

void Say(std::string_view message) {
    // A message may span lines (a usage text follows some); tabs align its tables.
    std::string clean = CleanText(message, "\n\t");
    if (clean.empty() || clean.back() != '\n') {
        clean += '\n';
    }
    std::fwrite(clean.data(), 1, clean.size(), stderr);
    std::fflush(stderr);
}

}  // namespace bms::cli
