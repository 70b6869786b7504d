/*
 * Wraps the grey pixels in a zbar image, scans it with a single symbology enabled and returns the
 * first symbol's data.
 */
#include "ZbarDecode.h"

#include <zbar.h>

namespace bms::testsupport {

std::string DecodeCode128(const std::vector<std::uint8_t>& grey, int width, int height) {
    // zbar.h declares its C API inside namespace zbar when included from C++.
    using namespace zbar;
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses every symbology, so this comes first; after the next line it would
    // switch Code 128 off again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_CODE128, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // With no cleanup handler the pixels still belong to grey, which must live until the image is
    // destroyed.
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    std::string decoded;
    if (zbar_scan_image(scanner, image) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        if (symbol != nullptr && zbar_symbol_get_type(symbol) == ZBAR_CODE128) {
            decoded.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return decoded;
}

}  // namespace bms::testsupport
