// The workshop file of a service report on any text: never a crash; a refusal names its
// line; a file taken keeps at most four address lines and no line end inside a value.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "service/Workshop.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    service::Workshop workshop;
    std::string error;
    if (!service::ParseWorkshop(text, workshop, error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(workshop.address.size() <= 4);
    for (const std::string* value :
         {&workshop.name, &workshop.phone, &workshop.email, &workshop.logoPath}) {
        FUZZ_CHECK(value->find('\n') == std::string::npos);
    }
    return 0;
}
