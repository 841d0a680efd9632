/*
 * Checks services::sha256_hex in two ways: against fixed digests of four messages, and against
 * OpenSSL's own SHA-256 for messages of 0 to 300 bytes. The two tests share no state. Both compare
 * lower-case hex text, so a helper turns OpenSSL's raw digest bytes into that form before the
 * comparison.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "services/digest.h"

namespace {

std::string openssl_sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0xba gives index 11, then 10, which reads "ba".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

TEST(Digest, PublishedVectors) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Digest, SameAsOpenSslAcrossBlockBoundaries) {
    std::string message;
    // Blocks are 64 bytes, so this range crosses the boundaries at 64, 128, 192 and 256.
    for (int length = 0; length <= 300; ++length) {
        EXPECT_EQ(services::sha256_hex(message), openssl_sha256_hex(message)) << length << " bytes";
        // Appended after the comparison, so the message holds exactly length bytes whenever it is
        // hashed.
        message += static_cast<char>((length * 131 + 7) & 0xff);
    }
}

}  // namespace
