/*
 * Checks the pure functions that turn form input into mail parts: address syntax, header text,
 * mailboxes, content types, file names, the settings attachment and the date, and then the check
 * of the feedback payload itself. They have no shared state and need no server. A common thread is
 * that line breaks in the input must not reach the output as header breaks, whether by refusal,
 * replacement or encoding.
 */
#include <gtest/gtest.h>

#include "services/feedback_payload.h"
#include "services/mail_format.h"

namespace {

namespace mail = services::mail;
using nlohmann::json;

TEST(MailAddress, Syntax) {
    // The accepted forms include a host without a dot, the punctuation allowed in an unquoted
    // local part, and address literals in brackets.
    for (const char* good :
         {"a@b", "user@example.com", "first.last+tag@sub.example.co", "x_y-z!#$%&'*/=?^`{|}~@h-1.io",
          "u@[127.0.0.1]", "u@[IPv6:::1]", "UPPER@CASE.CH"}) {
        EXPECT_TRUE(mail::is_valid_address(good)) << good;
    }
    // Refused are misplaced dots and hyphens, quoted local parts, incomplete literals, non-ASCII
    // letters and line breaks.
    for (const char* bad :
         {"",          "user@",       "@example.com", "user",    "a@@b",    "a@b@c",
          ".a@b",      "a.@b",        "a..b@c",       "a b@c",   "a@b c",   "a@-b.com",
          "a@b-.com",  "a@b..com",    "a@.b",         "a@b.",    "\"q\"@b", "a@b\r\nBcc: x@y",
          "a@[1.2.3]", "a@[IPv6:zz]", "ü@b.ch",       "a@bü.ch", "<a@b>",   "a@b>",
          "a,b@c"}) {
        EXPECT_FALSE(mail::is_valid_address(bad)) << bad;
    }
    // The limits are 64 bytes for the local part and 63 for one label of the domain, so 65 and 64
    // just exceed them.
    EXPECT_FALSE(mail::is_valid_address(std::string(65, 'a') + "@b"));
    EXPECT_TRUE(mail::is_valid_address(std::string(64, 'a') + "@b"));
    EXPECT_FALSE(mail::is_valid_address("a@" + std::string(64, 'b') + ".ch"));
}

TEST(MailHeader, PlainTextStaysAndEverythingElseIsEncodedWords) {
    EXPECT_EQ(mail::header_text("Feedback: it works!"), "Feedback: it works!");
    EXPECT_EQ(mail::header_text(""), "");
    EXPECT_EQ(mail::header_text("Grüße"), "=?utf-8?B?R3LDvMOfZQ==?=");
    // A line break is not removed here but encoded with the rest, so it survives as data and
    // cannot start a new header.
    EXPECT_EQ(mail::header_text("a\r\nBcc: x@y"), "=?utf-8?B?YQ0KQmNjOiB4QHk=?=");
    EXPECT_EQ(mail::header_text("=?utf-8?B?eA==?="), "=?utf-8?B?PT91dGYtOD9CP2VBPT0/PQ==?=")
        << "text that looks encoded is encoded, so it reads back as written";
    // Plain ASCII is returned unfolded even at 100 characters; splitting applies to encoded text.
    const std::string long_text(100, 'x');
    EXPECT_EQ(mail::header_text(long_text), long_text);
    // These 62 bytes give 84 base64 characters, and the wrapper adds 12. That is too long for one
    // line, so a second encoded word must follow after a line break and a space.
    const std::string folded = mail::header_text(std::string(60, 'e') + "é");
    EXPECT_NE(folded.find("?=\r\n =?utf-8?B?"), std::string::npos) << folded;
    // Walks the folded text line by line. The last line has no CR LF, so the search fails and
    // start moves to the end; otherwise it skips the two break bytes. The leading space of a
    // continuation line counts towards the 76.
    for (std::size_t start = 0; start < folded.size();) {
        const auto end = folded.find("\r\n", start);
        const std::string line =
            folded.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), 76u) << line;
        start = end == std::string::npos ? folded.size() : end + 2;
    }
}

TEST(MailHeader, Mailboxes) {
    EXPECT_EQ(mail::mailbox("", "a@b"), "a@b");
    EXPECT_EQ(mail::mailbox("Tavilorne Surface", "f@m.ch"), "\"Tavilorne Surface\" <f@m.ch>");
    // Quotes and backslashes inside a quoted name each get a backslash in front, or the name would
    // end early.
    EXPECT_EQ(mail::mailbox("Ann \"the\" O\\Neil", "a@b"), "\"Ann \\\"the\\\" O\\\\Neil\" <a@b>");
    EXPECT_EQ(mail::mailbox("Zoë", "z@b"), "=?utf-8?B?Wm/Dqw==?= <z@b>");
    // Unlike header_text, a mailbox name has its line breaks replaced: CR and LF become two
    // spaces, and the remaining ASCII is quoted.
    EXPECT_EQ(mail::mailbox("Eve\r\nBcc: x@y", "e@b"), "\"Eve  Bcc: x@y\" <e@b>");
    // The replacement comes before the encoding: the base64 decodes to "Zoë X", with a space where
    // the newline was.
    EXPECT_EQ(mail::mailbox("Zoë\nX", "z@b"), "=?utf-8?B?Wm/DqyBY?= <z@b>");
}

TEST(MailContentType, ValidTypesOrPlainText) {
    const std::string fallback = "text/plain; charset=utf-8";
    // A valid type comes back with outer spaces trimmed and its parameters as written. An
    // incomplete type or parameter, an unclosed quote, a non-ASCII letter or a line break makes
    // the whole value fall back to plain text, including when the break sits inside a quoted
    // parameter.
    const std::pair<const char*, std::string> cases[] = {
        {"image/png", "image/png"},
        {" application/pdf ", "application/pdf"},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {"text/plain;charset=\"utf-8\";format=flowed", "text/plain;charset=\"utf-8\";format=flowed"},
        {"application/x.y+z", "application/x.y+z"},
        {"nonsense", fallback},
        {"", fallback},
        {"image/", fallback},
        {"/png", fallback},
        {"image/png;", fallback},
        {"image/png; name", fallback},
        {"image/png; name=", fallback},
        {"image/png; a=\"open", fallback},
        {"image/png\r\nBcc: x@y", fallback},
        {"image/png; a=\"x\r\ny\"", fallback},
        {"image/png; a=\"x\\\r\"", fallback},
        {"image png", fallback},
        {"image/pñg", fallback},
    };
    for (const auto& [mime, expected] : cases)
        EXPECT_EQ(mail::content_type_or_text(mime), expected) << mime;
}

TEST(MailAttachment, NamesCannotBreakTheirHeader) {
    EXPECT_EQ(mail::attachment_name("shot.png"), "shot.png");
    // Each control byte becomes one underscore, so CR LF gives two; the colon is harmless inside a
    // name and stays.
    EXPECT_EQ(mail::attachment_name("a\r\nContent-Type: x"), "a__Content-Type: x");
    EXPECT_EQ(mail::attachment_name("tab\there\x7f"), "tab_here_");
    EXPECT_EQ(mail::attachment_name("Grüße.txt"), "Grüße.txt");
    // An empty name gets a default, so the attachment still has a file name.
    EXPECT_EQ(mail::attachment_name(""), "attachment");
    // The input is 201 bytes, and a cut at 200 would split the two-byte é, so the whole letter
    // goes and 199 remain.
    EXPECT_EQ(mail::attachment_name(std::string(199, 'a') + "é").size(), 199u)
        << "cut on a character boundary";
}

TEST(MailSettings, TokensRemovedKeysSortedTwoSpaces) {
    // The list mixes an entry with a token, one without, and a bare string, so removing tokens
    // must cope with entries that are not objects.
    const json settings = json::parse(
        R"({"zeta":1,"coresList":[{"id":"dhd-1","token":"secret","host":"h"},{"id":"x"},"odd"],"alpha":{"b":1,"a":2}})");
    EXPECT_EQ(mail::settings_attachment(settings),
              "{\n  \"alpha\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"coresList\": [\n    {\n      "
              "\"host\": \"h\",\n"
              "      \"id\": \"dhd-1\"\n    },\n    {\n      \"id\": \"x\"\n    },\n    \"odd\"\n  ],\n  "
              "\"zeta\": 1\n}");
    EXPECT_EQ(mail::settings_attachment(json::object()), "{}");
    // The byte 0xff is not valid UTF-8, which makes a normal JSON dump throw; the function returns
    // an empty object instead.
    EXPECT_EQ(mail::settings_attachment(json(std::string("\xff"))), "{}");
}

TEST(MailDate, Rfc5322InUtc) {
    EXPECT_EQ(mail::rfc5322_date(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    // Day, hour, minute and second are padded to two digits, and the zone is written as a number.
    EXPECT_EQ(mail::rfc5322_date(1741079101), "Tue, 04 Mar 2025 09:05:01 +0000");
}

// A payload may come as an object with named keys or as an array in field order. The check returns
// the first problem as text, or nothing; building the payload comes after a successful check.
// Unknown keys such as "extra" are ignored.
TEST(FeedbackPayload, EveryKeyWithItsKind) {
    const json good = json::parse(
        R"({"displayName":"A","fromEmail":"a@b","subject":"S","htmlBody":"<p>x</p>","attachments":[{"name":"n","mime":"m","data":[0,255]}],"extra":1})");
    EXPECT_EQ(services::check_feedback_payload(good), std::nullopt);
    const services::FeedbackPayload payload = services::feedback_payload_from(good);
    EXPECT_EQ(payload.display_name, "A");
    EXPECT_EQ(payload.from_email, "a@b");
    EXPECT_EQ(payload.subject, "S");
    EXPECT_EQ(payload.html_body, "<p>x</p>");
    // ASSERT, because the next line indexes the first attachment.
    ASSERT_EQ(payload.attachments.size(), 1u);
    // 0 and 255 are the ends of the byte range; 256 is refused below.
    EXPECT_EQ(payload.attachments[0].data, (std::vector<std::uint8_t>{0, 255}));

    // The fifth element is the attachment list, whose entries may be positional too: name, type,
    // then data.
    const json positional = json::parse(R"(["A","a@b","S","",[["n","m",[1,2]]]])");
    EXPECT_EQ(services::check_feedback_payload(positional), std::nullopt);
    EXPECT_EQ(services::feedback_payload_from(positional).attachments[0].name, "n");

    // The messages separate a missing key, a wrong kind and a value out of range: 256 is an
    // invalid value, while 1.5 is an invalid type. Positional arrays report their length instead
    // of a field name, and problems inside an attachment name that inner structure.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"displayName":"A","fromEmail":"a@b","subject":"S","htmlBody":""})",
         "missing field `attachments`"},
        {R"({"fromEmail":"a@b","subject":"S","htmlBody":"","attachments":[]})",
         "missing field `displayName`"},
        {R"({"displayName":5,"fromEmail":"a@b","subject":"S","htmlBody":"","attachments":[]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"displayName":"A","fromEmail":null,"subject":"S","htmlBody":"","attachments":[]})",
         "invalid type: null, expected a string"},
        {R"({"displayName":"A","fromEmail":"","subject":"S","htmlBody":"","attachments":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"displayName":"A","fromEmail":"","subject":"S","htmlBody":"","attachments":[{"name":"n","mime":"m"}]})",
         "missing field `data`"},
        {R"({"displayName":"A","fromEmail":"","subject":"S","htmlBody":"","attachments":[{"name":"n","mime":"m","data":[256]}]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"displayName":"A","fromEmail":"","subject":"S","htmlBody":"","attachments":[{"name":"n","mime":"m","data":[1.5]}]})",
         "invalid type: floating point `1.5`, expected u8"},
        {R"({"displayName":"A","fromEmail":"","subject":"S","htmlBody":"","attachments":["x"]})",
         "invalid type: string \"x\", expected struct FeedbackAttachment"},
        {R"(["A","a@b","S",""])", "invalid length 4, expected struct FeedbackPayload with 5 elements"},
        {R"(["A","a@b","S","",[["n","m"]]])",
         "invalid length 2, expected struct FeedbackAttachment with 3 elements"},
        {R"("text")", "invalid type: string \"text\", expected struct FeedbackPayload"},
        {"null", "invalid type: null, expected struct FeedbackPayload"},
    };
    for (const auto& [text, problem] : bad)
        EXPECT_EQ(services::check_feedback_payload(json::parse(text)), std::string(problem)) << text;
}

}  // namespace
