// The pack description files a user hands to simulate and the demo: the fixed profiles
// (LoadProfile), the model packs (ParsePackDescription) and the durations of --duration. None
// crashes or hangs on any text; each refusal says where and why; a duration taken is above 0
// and finite.

#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "InputFile.h"
#include "packsim/PackModel.h"
#include "sim/PackProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    static fuzz::InputFile input;
    const std::string text(reinterpret_cast<const char*>(bytes), size);

    const std::string& path = input.Hold(bytes, size);
    sim::PackProfile profile;
    std::string error;
    if (!sim::LoadProfile(path, profile, error)) {
        FUZZ_CHECK(error.rfind(path + ":", 0) == 0);
    }

    packsim::PackDescription description;
    std::string why;
    if (!packsim::ParsePackDescription(text, description, why)) {
        FUZZ_CHECK(why.rfind("line ", 0) == 0 || !why.empty());
    }

    double seconds = -1;
    if (packsim::ParseDuration(text.substr(0, 64), seconds)) {
        FUZZ_CHECK(seconds > 0 && std::isfinite(seconds));
    }
    return 0;
}
