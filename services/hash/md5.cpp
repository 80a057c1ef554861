/*
 * Finishes an MD5 digest and spells its 16 bytes as hexadecimal text.
 */
#include "hash/md5.h"

namespace grn::hash {

std::string Md5::end_hex() {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &ctx_);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * MD5_DIGEST_LENGTH, '0');
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

std::string md5_hex(std::string_view data) {
    Md5 md5;
    md5.add(data);
    return md5.end_hex();
}

}  // namespace grn::hash
