/*
 * Produces the NFC form that TextOrder sorts by: the UTF-8 text is decoded into an ICU string,
 * normalized and encoded back. When ICU can't supply the normalizer or normalizing fails, the
 * decoded text is returned unnormalized instead of an error.
 */
#include "WrenlingsUI/models/shell/TextOrder.h"

#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace wrenlings::TextOrder {

std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::string out;
    if (U_FAILURE(status)) {
        source.toUTF8String(out);
        return out;
    }
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    (U_SUCCESS(status) ? normalized : source).toUTF8String(out);
    return out;
}

} // namespace wrenlings::TextOrder
