/*
 * Turns a battery record into the text of a log and prepares text and path for saving, without
 * touching a file. BuildLogText writes fixed sections in order, with LF line ends and Latin-1
 * characters, and the record's extended flag decides which parts appear. ToCrLf and EncodeCp936
 * are separate passes over such text, for line ends and character set. The functions share no
 * state; only the encoding can report failure.
 */
#include "log/DataLog.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "data/BatteryData.h"
#include "data/DateText.h"
#include "data/Text.h"

namespace bms {

namespace {

constexpr std::string_view kStars =
    "************************************************************\n";
constexpr std::string_view kRule = "============================================\n";

void AppendNumber(std::string& out, std::string_view label, long value) {
    // The longest 64-bit value takes 20 characters with its sign, plus the terminating zero.
    char number[24];
    std::snprintf(number, sizeof number, "%ld", value);
    out += label;
    out += number;
    out += '\n';
}

// Board texts may carry a zero character; everything after it is not part of the value.
void AppendText(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    out += VisibleText(value);
    out += '\n';
}

}  // namespace

std::string BuildLogText(const CBatteryData& record, std::int64_t saveTime) {
    const bool extended = record.m_extendedFeatures;
    // Flags are numbered from 1 here and stored from 0, so flag(5) reads m_errorFlag[4].
    const auto flag = [&record](int k) { return static_cast<long>(record.m_errorFlag[k - 1]); };

    std::string out;
    out.reserve(4096);
    out += "System Data Log\n\n";
    out += kStars;
    out += "Product Name:\tVeltrix Battery Management System\n";
    out += "Version:\tV1.3 \n";
    out += "Log Save Time:\t";
    out += FormatLocalSeconds(saveTime);
    out += '\n';
    out += kStars;
    out += "\n\n";

    out += "OverView:\n";
    out += kRule;
    // Without the extended features the first four flags are left out, and the others keep their
    // numbers.
    if (extended) {
        AppendNumber(out, "Temp Error:\t\t", flag(1));
        AppendNumber(out, "OVPF:\t\t\t", flag(2));
        AppendNumber(out, "Bad Cell:\t\t", flag(3));
        AppendNumber(out, "MOS Fail:\t\t", flag(4));
    }
    AppendNumber(out, "Over Temp.:\t\t", flag(5));
    AppendNumber(out, "Under Temp.:\t\t", flag(6));
    AppendNumber(out, "Over Voltage:\t\t", flag(7));
    AppendNumber(out, "Under Voltage:\t\t", flag(8));
    AppendNumber(out, "Over Current Charge:\t", flag(9));
    AppendNumber(out, "Over Current Discharge:\t", flag(10));
    out += "\n\n";

    out += "Cell Status:\n";
    out += kRule;
    for (int cell = 1; cell <= CBatteryData::kCellCount; ++cell) {
        // Labels count from 1: "ID1" shows m_cellVoltage[0].
        const std::string label = "ID" + std::to_string(cell) + ":\t\t";
        AppendNumber(out, label, record.m_cellVoltage[cell - 1]);
    }
    out += "\n\n";

    out += "Parameter:\n";
    out += kRule;
    AppendText(out, "BMS:\t\t\t", record.m_deviceName);
    AppendText(out, "Battery S/N:\t\t\t", record.m_serialNumber);
    AppendText(out, "Pack Voltage:\t\t\t", record.m_packVoltageText);
    AppendText(out, "Current:\t\t\t", record.m_currentText);
    AppendText(out, "Cycle Count:\t\t\t", record.m_cycleCountText);
    AppendText(out, "Full Charge Capacity:\t\t", record.m_fullChargeCapacityText);
    AppendText(out, "Capacity Left:\t\t\t", record.m_capacityLeftText);
    AppendText(out, "State Of Charge:\t\t", record.m_stateOfChargeText);
    if (extended) {
        AppendText(out, "State Of Health:\t\t", record.m_stateOfHealthText);
    }
    AppendText(out, "Max Charge Interval:\t\t", record.m_maxChargeIntervalText);
    AppendText(out, "Temperature:\t\t\t", record.m_temperatureText);
    out += "\n\n";

    if (extended) {
        out += "Data Record:\n";
        out += kRule;
        for (int k = 1; k <= 5; ++k) {
            const std::string label = "First Used " + std::to_string(k) + ":\t\t\t";
            AppendText(out, label, record.m_useDates[k - 1]);
        }
        for (int k = 1; k <= 5; ++k) {
            const std::string label = "Last Used " + std::to_string(k) + ":\t\t\t";
            // The last five dates follow the first five in the same array, so k = 1 reads index 5
            // and k = 5 reads index 9.
            AppendText(out, label, record.m_useDates[k + 4]);
        }
        out += "\n\n";
        out += "Max Charge Interval:\n";
        out += kRule;
        AppendText(out, "From:\t\t\t", record.m_maxChargeIntervalFrom);
        AppendText(out, "To:\t\t\t", record.m_maxChargeIntervalTo);
        out += "\n\n\n";
    }

    out += "Basic Data:\n";
    out += kRule;
    // Bounded by both the texts present and the maximum, so a shorter list is not read past its
    // end.
    const std::size_t rawCount = std::min(record.m_rawText.size(), CBatteryData::kMaxRawTexts);
    for (std::size_t k = 1; k <= rawCount; ++k) {
        const std::string_view text = VisibleText(record.m_rawText[k - 1]);
        // Empty texts are skipped without renumbering: if only the first and third hold text, the
        // lines are "1:" and "3:". The number therefore still tells the position in m_rawText.
        if (text.empty()) {
            continue;
        }
        AppendText(out, std::to_string(k) + ":\t\t\t", text);
    }
    out += "\n\n";
    return out;
}

std::string ToCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // A CR already in front is not looked for, so "\r\n" would become "\r\r\n"; apply this
        // once, to text with plain LF ends.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

bool EncodeCp936(const std::string& latin1, std::string& out, std::string& error) {
    // Cleared first and filled only at the end, so after a failure out is empty and error holds
    // the message.
    out.clear();
    error.clear();
    iconv_t cd = iconv_open("CP936", "ISO-8859-1");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        error = "The log cannot be saved: this system cannot convert text to code page 936.";
        return false;
    }

    // Every Latin-1 character becomes at most two bytes of code page 936.
    std::string buffer(latin1.size() * 2 + 16, '\0');
    // iconv wants a non-const pointer for its input but does not write through it.
    char* in = const_cast<char*>(latin1.data());
    std::size_t inLeft = latin1.size();
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Kept at once, because the flush and iconv_close below may change errno.
    const int savedErrno = errno;
    // A call without input writes out what the converter still holds. It is made only after a full
    // conversion, and both must succeed.
    const bool flushed =
        rc != static_cast<std::size_t>(-1) &&
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    // Closed before any of the returns below, so the descriptor is released on failure too.
    iconv_close(cd);

    if (rc == static_cast<std::size_t>(-1)) {
        // On EILSEQ iconv leaves in at the character it could not convert. A Latin-1 byte equals
        // its Unicode number, so byte 0xFF is reported as U+00FF. The cast through unsigned char
        // prevents sign extension, which would print U+FFFFFFFF.
        if (savedErrno == EILSEQ && inLeft > 0) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X",
                          static_cast<unsigned>(static_cast<unsigned char>(*in)));
            error = std::string("The log cannot be saved: the character ") + code +
                    " cannot be written in code page 936.";
        } else {
            error = "The log cannot be saved: the text cannot be converted to code page 936.";
        }
        return false;
    }
    if (!flushed) {
        error = "The log cannot be saved: the text cannot be converted to code page 936.";
        return false;
    }
    // outLeft is the unused tail. For "abc" the buffer has 3 * 2 + 16 = 22 bytes, 19 stay unused
    // and 3 are kept.
    buffer.resize(buffer.size() - outLeft);
    out = std::move(buffer);
    return true;
}

std::string WithTxtExtension(const std::string& path) {
    // Only ASCII letters fold, so comparing the last four bytes is the same as comparing the
    // last four characters of a UTF-8 path: a non-ASCII character can never match ".txt".
    if (path.size() >= 4) {
        // Only this copy is lower-cased, so "LOG.TXT" comes back exactly as it was given.
        std::string tail = path.substr(path.size() - 4);
        for (char& c : tail) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (tail == ".txt") {
            return path;
        }
    }
    // Another extension is kept and added to: "log.csv" becomes "log.csv.txt".
    return path + ".txt";
}

}  // namespace bms
