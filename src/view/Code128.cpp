/*
 * Turns text into the widths of a Code 128 barcode, and those widths into bars with positions.
 * Encode looks up one symbol per character in kSymbols and adds the start, check and stop symbols;
 * Bars walks the resulting digits and sums them into left edges. IsCode128BText applies the same
 * character test as Encode, so a caller can check a text beforehand.
 */
#include "view/Code128.h"

#include <array>

#include "view/Code128Symbols.h"

namespace bms {

namespace {

// ISO/IEC 15417 symbol table, indexed by symbol value. Each entry gives the widths in
// modules of bar, space, bar, space, bar, space; the stop symbol adds a closing bar.
constexpr std::array<std::string_view, kCode128SymbolCount> kSymbols = {
    "212222", "222122", "222221",  "121223", "121322", "131222", "122213", "122312",  // 0-7
    "132212", "221213", "221312",  "231212", "112232", "122132", "122231", "113222",  // 8-15
    "123122", "123221", "223211",  "221132", "221231", "213212", "223112", "312131",  // 16-23
    "311222", "321122", "321221",  "312212", "322112", "322211", "212123", "212321",  // 24-31
    "232121", "111323", "131123",  "131321", "112313", "132113", "132311", "211313",  // 32-39
    "231113", "231311", "112133",  "112331", "132131", "113123", "113321", "133121",  // 40-47
    "313121", "211331", "231131",  "213113", "213311", "213131", "311123", "311321",  // 48-55
    "331121", "312113", "312311",  "332111", "314111", "221411", "431111", "111224",  // 56-63
    "111422", "121124", "121421",  "141122", "141221", "112214", "112412", "122114",  // 64-71
    "122411", "142112", "142211",  "241211", "221114", "413111", "241112", "134111",  // 72-79
    "111242", "121142", "121241",  "114212", "124112", "124211", "411212", "421112",  // 80-87
    "421211", "212141", "214121",  "412121", "111143", "111341", "131141", "114113",  // 88-95
    "114311", "411113", "411311",  "113141", "114131", "311141", "411131", "211412",  // 96-103
    "211214", "211232", "2331112",                                                    // 104-106
};

constexpr int kStartB = 104;
constexpr int kStop = 106;
// The remainder is 0 to 102, so the check symbol is never a start or stop symbol (103 to 106).
constexpr int kCheckModulus = 103;

bool IsCodeSetB(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 32 && code <= 127;
}

bool IsWidthDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view Code128Symbol(int value) {
    if (value < 0 || value >= kCode128SymbolCount) {
        return {};
    }
    return kSymbols[static_cast<std::size_t>(value)];
}

int CCode128::Encode(std::string_view text, std::string& widthText) const {
    if (text.empty()) {
        return -1;
    }
    // Built apart from widthText, so a refused character leaves the caller's string as it was.
    std::string result;
    // Six digits for each character, plus start (6), check (6) and stop (7).
    result.reserve(6 * text.size() + 19);
    result += kSymbols[kStartB];
    long sum = kStartB;
    long position = 1;
    for (char c : text) {
        if (!IsCodeSetB(c)) {
            return -1;
        }
        const int value = static_cast<unsigned char>(c) - 32;
        result += kSymbols[static_cast<std::size_t>(value)];
        sum += position * value;
        ++position;
    }
    // For "A" the value is 33, so sum is 104 + 1 * 33 = 137, and 137 % 103 = 34 picks "131123".
    result += kSymbols[static_cast<std::size_t>(sum % kCheckModulus)];
    result += kSymbols[kStop];
    widthText += result;
    return 0;
}

std::vector<CCode128::Bar> CCode128::Bars(std::string_view widthText) {
    std::vector<Bar> bars;
    bars.reserve(widthText.size() / 2 + 1);
    int x = 0;
    // A width text comes from Encode; anything but a digit ends it rather than giving a
    // negative width.
    std::size_t digits = 0;
    while (digits < widthText.size() && IsWidthDigit(widthText[digits])) {
        ++digits;
    }
    // Even indexes are bars and odd ones spaces, across symbols too, since all but the stop symbol
    // have six digits. "211214" gives bars at x 0, 3 and 6 with widths 2, 1 and 1, and leaves x at
    // 11 for the next symbol.
    for (std::size_t i = 0; i < digits; i += 2) {
        const int barWidth = widthText[i] - '0';
        bars.push_back(Bar{x, barWidth});
        x += barWidth;
        if (i + 1 < digits) {
            x += widthText[i + 1] - '0';
        }
    }
    return bars;
}

// An empty text passes here, though Encode refuses it.
bool IsCode128BText(std::string_view text) {
    for (char c : text) {
        if (!IsCodeSetB(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace bms
