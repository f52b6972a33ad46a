/*
 * Checks HmacSha256 against published vectors by computing each MAC into a buffer and comparing
 * its hexadecimal text, in upper case without separators, with the expected one.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/hmacsha256.h"
#include "util/stringutil.h"

namespace {

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block is hashed first).
TEST(HmacSha256, StandardVectors) {
    struct Vector {
        // Lengths are passed on from size(), so a key is treated as counted bytes and not as
        // terminated text.
        std::string key, message;
        const char* mac;
    };
    const Vector vectors[] = {
        {std::string(20, '\x0b'), "Hi There", "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
        {"Jefe", "what do ya want for nothing?", "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
    };
    for (const Vector& v : vectors) {
        uint8_t mac[kHmacSha256Size];
        HmacSha256(v.key.data(), v.key.size(), v.message.data(), v.message.size(), mac);
        EXPECT_EQ(FormatHexBytes(mac, sizeof mac), v.mac);
    }
}

}  // namespace
