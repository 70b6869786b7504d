#pragma once

// Running poppler's tools on a written report. The report tests make no Qt application of
// their own (the module makes its QGuiApplication), so the tools run through popen.

#include <cstdio>
#include <filesystem>
#include <string>

namespace bms::reporttest {

struct ToolRun {
    int status = -1;
    std::string out;
};

// command is run by the shell; the tests pass only paths they made themselves, quoted.
inline ToolRun RunTool(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, got);
    }
    run.status = pclose(pipe);
    return run;
}

inline std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

inline bool HavePoppler() {
    return RunTool(
               "command -v pdftotext && command -v pdfinfo && command -v pdftoppm && "
               "command -v pdffonts && command -v pdfimages")
               .status == 0;
}

// The PDF's text as pdftotext -layout gives it (UTF-8).
inline std::string PdfText(const std::filesystem::path& pdf) {
    return RunTool("pdftotext -layout -enc UTF-8 " + Quoted(pdf) + " -").out;
}

inline std::string PdfInfo(const std::filesystem::path& pdf) {
    return RunTool("pdfinfo " + Quoted(pdf)).out;
}

// Runs of spaces as one, so that a check does not depend on the columns of -layout.
inline std::string Squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') {
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace bms::reporttest
