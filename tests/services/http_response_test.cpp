/*
 * Feeds raw bytes to services::http::parse_response and checks the status and the body, or that
 * there is no response. One table drives the test: a negative expected status means the input must
 * be refused. It shows how little the parser insists on: an empty CR LF line and a readable second
 * field in the first line are enough.
 */
#include <gtest/gtest.h>

#include "services/http_response.h"

namespace {

using services::http::parse_response;

// The raw input and body are std::string, not C strings, so a case can hold zero bytes.
struct ResponseCase {
    const char* name;
    std::string raw;
    int status;  // -1: nothing
    std::string body;
};

TEST(HttpResponse, ParsesStatusAndRawBody) {
    // The body is whatever follows the first CR LF CR LF, with no decoding. In the byte-for-byte
    // case the head is 19 bytes and the body 6, hence the explicit length 25. The status must fit
    // 16 unsigned bits: 65535 passes and 65536 gives nothing.
    const ResponseCase cases[] = {
        {"status line and empty line", "HTTP/1.1 200 OK\r\n\r\n", 200, ""},
        {"headers and body", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>no</p>", 404,
         "<p>no</p>"},
        {"redirect returned as it is", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n", 301, ""},
        {"body kept byte for byte", std::string("HTTP/1.1 200 OK\r\n\r\n\0\r\n\r\n\xff", 25), 200,
         std::string("\0\r\n\r\n\xff", 6)},
        {"chunked framing not decoded",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
         "3\r\nabc\r\n0\r\n\r\n"},
        {"protocol field not checked", "ICY 200 OK\r\n\r\nx", 200, "x"},
        {"reason phrase not needed", "HTTP/1.1 204\r\n\r\n", 204, ""},
        {"plus sign accepted", "HTTP/1.1 +200 OK\r\n\r\n", 200, ""},
        {"tabs split fields", "HTTP/1.1\t302\tFound\r\n\r\n", 302, ""},
        {"largest status", "HTTP/1.1 65535 X\r\n\r\n", 65535, ""},
        {"bare LF status line", "HTTP/1.1 500 Oops\nServer: x\r\n\r\n", 500, ""},
        {"status line is the blank point itself", "HTTP/1.1 201\r\n\r\nrest", 201, "rest"},
        {"no empty line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", -1, ""},
        {"only LF LF", "HTTP/1.1 200 OK\n\nbody", -1, ""},
        {"non-numeric status", "HTTP/1.0 abc\r\n\r\n", -1, ""},
        {"missing status", "HTTP/1.0\r\n\r\n", -1, ""},
        {"status too large", "HTTP/1.1 65536 X\r\n\r\n", -1, ""},
        {"negative status", "HTTP/1.1 -200 X\r\n\r\n", -1, ""},
        {"status with a trailing byte", "HTTP/1.1 200\xff OK\r\n\r\n", -1, ""},
        {"empty", "", -1, ""},
        {"blank only", "\r\n\r\n", -1, ""},
    };
    for (const ResponseCase& c : cases) {
        const auto response = parse_response(c.raw);
        if (c.status < 0) {
            EXPECT_FALSE(response.has_value()) << c.name;
            continue;
        }
        // ASSERT leaves the test at once, since the next lines dereference the response.
        ASSERT_TRUE(response.has_value()) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.body) << c.name;
    }
}

}  // namespace
