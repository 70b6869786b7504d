#pragma once

// Code 128, code set B only, as bar and space widths in modules.

#include <string>
#include <string_view>
#include <vector>

namespace bms {

class CCode128 {
public:
    virtual ~CCode128() = default;

    // Appends the width text of text (Start B, one symbol per character, check, stop) to
    // widthText, which must be empty. Returns 0, or -1 for an empty text or a character
    // outside 32..127 (widthText is then left empty).
    int Encode(std::string_view text, std::string& widthText) const;

    struct Bar {
        int x;      // left edge, pixels from the first bar
        int width;  // modules
    };
    // The bars of a width text, leftmost first; spaces are the gaps between them.
    static std::vector<Bar> Bars(std::string_view widthText);
};

// True when every character is in 32..127 (code set B).
bool IsCode128BText(std::string_view text);

}  // namespace bms
