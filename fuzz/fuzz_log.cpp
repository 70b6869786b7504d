// The data log from a record holding arbitrary bytes in every text, arbitrary flags and
// cells, either kind of board and any save time: the log text, its CR LF form and its code
// page 936 encoding.

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "data/BatteryData.h"
#include "data/DateText.h"
#include "data/Text.h"
#include "log/DataLog.h"

namespace bms {
namespace {

// Fills the record directly instead of decoding frames, so the log also meets states that the
// decoding checks would reject.
CBatteryData RecordFrom(FuzzedDataProvider& in) {
    CBatteryData r;
    for (auto& flag : r.m_errorFlag) {
        // Any byte value is kept, so the log may have to print a flag as 255 and not just 0 or 1.
        flag = in.ConsumeIntegral<std::uint8_t>();
    }
    for (auto& cell : r.m_cellVoltage) {
        cell = in.ConsumeIntegral<std::int32_t>();
    }
    r.m_extendedFeatures = in.ConsumeBool();
    for (std::string* text :
         {&r.m_packVoltageText, &r.m_currentText, &r.m_cycleCountText, &r.m_fullChargeCapacityText,
          &r.m_capacityLeftText, &r.m_stateOfChargeText, &r.m_stateOfHealthText,
          &r.m_maxChargeIntervalText, &r.m_temperatureText, &r.m_deviceName, &r.m_serialNumber,
          &r.m_batteryCode, &r.m_boardDate, &r.m_maxChargeIntervalFrom, &r.m_maxChargeIntervalTo}) {
        *text = in.ConsumeRandomLengthString(300);
    }
    for (auto& date : r.m_useDates) {
        date = in.ConsumeRandomLengthString(64);
    }
    // The count is drawn apart from the dates, so entries below it may be empty and entries above
    // it may hold text.
    r.m_useDateCount = in.ConsumeIntegralInRange(0, CBatteryData::kUseDateCount);
    const auto rawCount = in.ConsumeIntegralInRange<std::size_t>(0, CBatteryData::kMaxRawTexts);
    for (std::size_t k = 0; k < rawCount; ++k) {
        r.m_rawText.push_back(in.ConsumeRandomLengthString(300));
    }
    return r;
}

// Finds each expected line in order, from where the previous one ended.
class LineCursor {
public:
    explicit LineCursor(const std::string& log) : log_(log) {}

    // Builds the line with the value reduced by VisibleText, as the log is expected to do. Lines
    // in between are passed over, but one that stands before the cursor is not found, which is how
    // the order is enforced.
    void Expect(std::string_view label, std::string_view value) {
        const std::string line = std::string(label) + std::string(VisibleText(value)) + '\n';
        const std::size_t at = log_.find(line, at_);
        FUZZ_CHECK(at != std::string::npos);
        at_ = at + line.size();
    }

private:
    const std::string& log_;
    std::size_t at_ = 0;
};

void CheckLogText(const CBatteryData& r, std::int64_t saveTime, const std::string& log) {
    // The record's texts may hold zero bytes, and none of them may reach the log.
    FUZZ_CHECK(log.find('\0') == std::string::npos);
    const std::string head = "System Data Log\n\n";
    FUZZ_CHECK(log.compare(0, head.size(), head) == 0);
    // The size is tested first because size() - 2 would wrap on a shorter text.
    FUZZ_CHECK(log.size() >= 2 && log.compare(log.size() - 2, 2, "\n\n") == 0);

    LineCursor cursor(log);
    cursor.Expect("Log Save Time:\t", FormatLocalSeconds(saveTime));
    const bool extended = r.m_extendedFeatures;
    // Flags are asked for by their number from 1, so flag(10) reads m_errorFlag[9].
    const auto flag = [&r](int k) { return std::to_string(r.m_errorFlag[k - 1]); };
    if (extended) {
        cursor.Expect("Temp Error:\t\t", flag(1));
        cursor.Expect("MOS Fail:\t\t", flag(4));
    }
    cursor.Expect("Over Temp.:\t\t", flag(5));
    cursor.Expect("Over Current Discharge:\t", flag(10));
    for (int cell = 1; cell <= CBatteryData::kCellCount; ++cell) {
        cursor.Expect("ID" + std::to_string(cell) + ":\t\t",
                      std::to_string(r.m_cellVoltage[cell - 1]));
    }
    cursor.Expect("BMS:\t\t\t", r.m_deviceName);
    cursor.Expect("Battery S/N:\t\t\t", r.m_serialNumber);
    cursor.Expect("Pack Voltage:\t\t\t", r.m_packVoltageText);
    cursor.Expect("State Of Charge:\t\t", r.m_stateOfChargeText);
    if (extended) {
        cursor.Expect("State Of Health:\t\t", r.m_stateOfHealthText);
    }
    cursor.Expect("Max Charge Interval:\t\t", r.m_maxChargeIntervalText);
    cursor.Expect("Temperature:\t\t\t", r.m_temperatureText);
    if (extended) {
        // The ten dates are two groups of five: first uses at indexes 0 to 4, last uses at 5 to 9.
        // All ten lines are expected whatever m_useDateCount says.
        for (int k = 1; k <= 5; ++k) {
            cursor.Expect("First Used " + std::to_string(k) + ":\t\t\t", r.m_useDates[k - 1]);
        }
        for (int k = 1; k <= 5; ++k) {
            cursor.Expect("Last Used " + std::to_string(k) + ":\t\t\t", r.m_useDates[k + 4]);
        }
        cursor.Expect("From:\t\t\t", r.m_maxChargeIntervalFrom);
        cursor.Expect("To:\t\t\t", r.m_maxChargeIntervalTo);
    }
    cursor.Expect("", "Basic Data:");
    for (std::size_t k = 1; k <= r.m_rawText.size(); ++k) {
        // A raw text with nothing visible gets no line but still uses up its number: with the
        // second of three blank, the log shows 1 and 3.
        if (!VisibleText(r.m_rawText[k - 1]).empty()) {
            cursor.Expect(std::to_string(k) + ":\t\t\t", r.m_rawText[k - 1]);
        }
    }
}

void CheckCrLf(const std::string& text, const std::string& crlf) {
    std::size_t lineFeeds = 0;
    for (const char c : text) {
        lineFeeds += c == '\n' ? 1 : 0;
    }
    // Each line feed adds exactly one byte, so "a\n" grows from 2 to 3.
    FUZZ_CHECK(crlf.size() == text.size() + lineFeeds);
    // Every line feed has its carriage return, and taking those out gives the text back.
    std::string back;
    for (std::size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\n') {
            FUZZ_CHECK(i > 0 && crlf[i - 1] == '\r');
            // The carriage return was pushed on the previous pass, and the check above has just
            // proved it is there, so there is something to pop.
            back.pop_back();
        }
        back.push_back(crlf[i]);
    }
    FUZZ_CHECK(back == text);
}

// Code page 936 back to Latin-1 must give the same text.
void CheckRoundTrip(const std::string& latin1, const std::string& encoded) {
    // iconv_open takes the target encoding first, so this converts from code page 936 to Latin-1.
    iconv_t cd = iconv_open("ISO-8859-1", "CP936");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    // Every Latin-1 character is one byte and takes at least one byte in code page 936, so the
    // output fits; the 16 bytes are spare.
    std::string decoded(encoded.size() + 16, '\0');
    char* in = const_cast<char*>(encoded.data());
    std::size_t inLeft = encoded.size();
    char* out = decoded.data();
    std::size_t outLeft = decoded.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    FUZZ_CHECK(rc != static_cast<std::size_t>(-1) && inLeft == 0);
    // Cuts the unused end off: 5 encoded ASCII bytes get a buffer of 21, leave 16 over and end up
    // as 5.
    decoded.resize(decoded.size() - outLeft);
    FUZZ_CHECK(decoded == latin1);
}

void CheckEncoding(const std::string& latin1) {
    // Both outputs start with a leftover text, so a call that fails to set or clear one of them is
    // noticed.
    std::string encoded = "stale";
    std::string error = "stale";
    const bool ok = EncodeCp936(latin1, encoded, error);
    bool ascii = true;
    for (const char c : latin1) {
        // The cast matters where char is signed: 0xE9 would be negative there and pass as ASCII.
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ok) {
        FUZZ_CHECK(error.empty());
        if (ascii) {
            FUZZ_CHECK(encoded == latin1);
        }
        CheckRoundTrip(latin1, encoded);
    } else {
        FUZZ_CHECK(!error.empty());
        // Plain ASCII must always encode; only a text with a byte of 0x80 or more may be refused.
        FUZZ_CHECK(!ascii);
    }
}

// The chosen name keeps a ".txt" ending in any letter case and gets one otherwise.
void CheckTxtRule(const std::string& path) {
    const std::string chosen = WithTxtExtension(path);
    FUZZ_CHECK(chosen.compare(0, path.size(), path) == 0);
    // Either the path is kept or exactly ".txt" is added, so an empty path has to become ".txt",
    // long enough for the substr below.
    FUZZ_CHECK(chosen.size() == path.size() || chosen.size() == path.size() + 4);
    std::string tail = chosen.substr(chosen.size() - 4);
    for (char& c : tail) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    FUZZ_CHECK(tail == ".txt");
    // Applying the rule twice must not add a second ending.
    FUZZ_CHECK(WithTxtExtension(chosen) == chosen);
}

}  // namespace
}  // namespace bms

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    FuzzedDataProvider in(bytes, size);
    fuzz::UseZoneFrom(in.ConsumeIntegral<std::uint8_t>());
    const std::int64_t saveTime = fuzz::PickTime(in);
    const CBatteryData record = RecordFrom(in);

    const std::string text = BuildLogText(record, saveTime);
    CheckLogText(record, saveTime, text);
    const std::string crlf = ToCrLf(text);
    CheckCrLf(text, crlf);
    // The encoder gets the CR LF form, so the carriage returns have to survive the round trip as
    // well.
    CheckEncoding(crlf);
    // The serial number serves here as an arbitrary path, which may be empty or hold any bytes.
    CheckTxtRule(record.m_serialNumber);
    return 0;
}
