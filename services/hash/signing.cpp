/*
 * Computes the keyed digest in two MD5 passes: the first hashes the text alone, the second hashes
 * salts, pieces of that hex digest and the extra text in the configured order.
 */
#include "hash/signing.h"

namespace grn::hash {

std::string keyed_digest(Md5& md5, const char* text, const char* extra) {
    using namespace signing;
    // Discards any digest in progress in `md5`.
    md5.begin();
    md5.add(std::string_view(text));
    const std::string digest = md5.end_hex();
    // A view into `digest`, so the substr calls below copy nothing.
    const std::string_view h = digest;
    md5.begin();
    for (const Item& item : kScheme.order) {
        switch (item.kind) {
            case Kind::salt:
                md5.add(kScheme.salts[item.index]);
                break;
            case Kind::salt_b_part:
                md5.add(kScheme.salts[1].substr(kScheme.salt_b_part.start, kScheme.salt_b_part.length));
                break;
            case Kind::digest:
                md5.add(h);
                break;
            case Kind::digest_part: {
                const Span& part = kScheme.digest_parts[item.index];
                md5.add(h.substr(part.start, part.length));
                break;
            }
            case Kind::extra:
                // Only nullptr picks the default; an empty `extra` adds nothing.
                md5.add(extra ? std::string_view(extra) : kScheme.default_text);
                break;
        }
    }
    return md5.end_hex();
}

}  // namespace grn::hash
