/*
 * Sends feedback through services::send_feedback to a local SMTP peer and checks the message that
 * arrives, or the error text that comes back. The suite starts one peer and puts its password into
 * the keyring before the first case, because the sender is handed an account name but no password.
 * Success cases go through sent(), which submits a payload and waits for the peer's parsed view of
 * it. Failure cases call send_feedback directly, after changing one field of otherwise working
 * endpoints.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/credential_store.h"
#include "services/feedback_mail.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One account per test process: ctest runs the cases in parallel against one keyring.
const std::string ACCOUNT = "surface-feedback-" + std::to_string(::getpid()) + "@test.invalid";
const std::string PASSWORD = "pa55-w0rd:for the test";
const std::string FEEDBACK = "feedback@test.invalid";

// Gives a complete payload without attachments; the cases change fields on it afterwards. The
// sender is passed on untouched, so a case can hand in spaces or line breaks and see what
// send_feedback makes of them.
services::FeedbackPayload payload(std::string from, std::string name = "Ann Example") {
    return {std::move(name), std::move(from), "Feedback from the studio", "<p>It works.</p>", {}};
}

// The peer is static because the suite set-up runs before a fixture object exists. Since the cases
// of one process share it, a check that nothing was delivered must compare with an earlier message
// count and not with zero.
class FeedbackMail : public ::testing::Test {
  protected:
    // The peer and the keyring get the same account and password, so a normal send can log in. If
    // the store command fails, the assertion fails the set-up here and names the cause.
    static void SetUpTestSuite() {
        peer_ = new services_test::SmtpPeer(ACCOUNT, PASSWORD);
        // The operator's way of putting the password into the credential store.
        ASSERT_EQ(services_test::run(
                      {"sh", "-c",
                       "printf %s '" + PASSWORD +
                           "' | secret-tool store --label='Tavilorne Surface mail' "
                           "xdg:schema ch.sorvendale.tavilorne.surface kind mail-password account '" +
                           ACCOUNT + "'"}),
                  0);
    }
    // Stops the peer and removes the keyring entry. The account name contains the process id, so
    // entries left behind would pile up from run to run. The result of the removal is dropped: a
    // failed clean-up does not fail the suite.
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
        (void)platform::credentials::remove("mail-password", ACCOUNT);
    }

    // Returns working settings for the named listener by value, so a case can spoil one field
    // without touching the others' settings.
    static services::ServiceEndpoints endpoints(const std::string& listener = "both") {
        services::ServiceEndpoints e;
        e.mail_server = "127.0.0.1";
        e.mail_port = static_cast<std::uint16_t>(peer_->port(listener));
        e.mail_account = ACCOUNT;
        e.feedback_address = FEEDBACK;
        return e;
    }

    // Submits the payload and returns what the peer received. The checks are EXPECT because ASSERT
    // returns without a value and cannot be used in a function that returns json; a missing
    // message is recorded as a failure and becomes an empty object.
    static json sent(const services::FeedbackPayload& p, const json& settings = json::object(),
                     const std::string& listener = "both") {
        const auto error = services::send_feedback(p, endpoints(listener), settings);
        EXPECT_EQ(error, std::nullopt);
        const auto message = peer_->next_message(5s);
        EXPECT_TRUE(message.has_value());
        return message.value_or(json::object());
    }

    static services_test::SmtpPeer* peer_;
};
services_test::SmtpPeer* FeedbackMail::peer_ = nullptr;

TEST_F(FeedbackMail, FromTheSenderWithReplyToAndTwoParts) {
    // The address has two spaces in front and one behind; both the envelope sender and the headers
    // must carry it trimmed.
    const json message = sent(payload("  ann@example.com "), json::parse(R"({"theme":"night"})"));
    EXPECT_EQ(message["mailFrom"], "ann@example.com");
    // This is the envelope recipient, which decides delivery, as opposed to the To header checked
    // below.
    EXPECT_EQ(message["rcptTos"], json::array({FEEDBACK}));
    EXPECT_EQ(message["login"], ACCOUNT);
    // Either mechanism is accepted here; the case for the LOGIN-only listener pins down the
    // choice.
    EXPECT_TRUE(message["mechanism"] == "PLAIN" || message["mechanism"] == "LOGIN") << message["mechanism"];
    const json& headers = message["headers"];
    EXPECT_EQ(headers["From"], "Ann Example <ann@example.com>");
    EXPECT_EQ(headers["Reply-To"], "Ann Example <ann@example.com>");
    EXPECT_EQ(headers["To"], "Tavilorne Surface <" + FEEDBACK + ">");
    EXPECT_EQ(headers["Subject"], "Feedback from the studio");
    EXPECT_TRUE(headers.contains("Date"));
    EXPECT_TRUE(headers.contains("Message-ID"));
    EXPECT_EQ(headers["MIME-Version"], "1.0");
    EXPECT_EQ(message["contentType"], "multipart/mixed");
    // Must be an ASSERT, since parts 0 and 1 are indexed below.
    ASSERT_EQ(message["parts"].size(), 2u);
    const json& text = message["parts"][0];
    EXPECT_EQ(text["contentType"], "text/html");
    EXPECT_EQ(text["charset"], "utf-8");
    EXPECT_TRUE(text["filename"].is_null());
    EXPECT_EQ(services_test::base64_decode(text["dataB64"]), "<p>It works.</p>");
    const json& settings = message["parts"][1];
    EXPECT_EQ(settings["filename"], "settings.json");
    EXPECT_EQ(settings["disposition"], "attachment");
    EXPECT_EQ(settings["contentType"], "application/json");
    EXPECT_EQ(settings["charset"], "utf-8");
    // The settings are written with two-space indentation and no newline at the end.
    EXPECT_EQ(services_test::base64_decode(settings["dataB64"]), "{\n  \"theme\": \"night\"\n}");
    // Searches the whole raw message, headers included, for the password.
    EXPECT_EQ(services_test::base64_decode(message["rawB64"]).find(PASSWORD), std::string::npos);
}

TEST_F(FeedbackMail, WithoutSenderFromTheMakerToItselfAndNoReplyTo) {
    // Three spaces trim to nothing, so both values count as no sender. The maker's address then
    // fills the envelope, From and To, the name from the form is dropped, and there is no
    // Reply-To.
    for (const char* from : {"", "   "}) {
        const json message = sent(payload(from, "Not Used"));
        EXPECT_EQ(message["mailFrom"], FEEDBACK) << from;
        EXPECT_EQ(message["headers"]["From"], "Tavilorne Surface <" + FEEDBACK + ">") << from;
        EXPECT_EQ(message["headers"]["To"], "Tavilorne Surface <" + FEEDBACK + ">") << from;
        EXPECT_FALSE(message["headers"].contains("Reply-To")) << from;
    }
    // The opposite case: a sender whose name is blank gives the bare address, without angle
    // brackets.
    const json unnamed = sent(payload("bob@example.com", "   "));
    EXPECT_EQ(unnamed["headers"]["From"], "bob@example.com");
}

TEST_F(FeedbackMail, AttachmentsInOrderThenSettingsWithoutTokens) {
    services::FeedbackPayload p = payload("ann@example.com");
    p.html_body = "";
    // The zero byte and 0xff show that attachment data travels as bytes: text handling would stop
    // at the one or reject the other.
    p.attachments.push_back({"shot.png", "image/png", {0x89, 'P', 'N', 'G', 0, 0xff}});
    // Two things go wrong at once: the name holds CR and LF, which become one underscore each, and
    // the type has no slash, so it is replaced by plain UTF-8 text.
    p.attachments.push_back({"notes\r\nBcc: evil@example.com", "nonsense", {'h', 'i'}});
    const json settings = json::parse(
        R"({"theme":"night","coresList":[{"id":"dhd-1","label":"A","token":"hunter2"}],"unknownKey":{"kept":true}})");
    const json message = sent(p, settings);
    // An empty body still takes part 0; the two attachments follow in their given order and the
    // settings come last.
    ASSERT_EQ(message["parts"].size(), 4u);
    EXPECT_EQ(services_test::base64_decode(message["parts"][0]["dataB64"]), "");
    const json& image = message["parts"][1];
    EXPECT_EQ(image["filename"], "shot.png");
    EXPECT_EQ(image["contentType"], "image/png");
    // The length 6 is explicit because the zero byte would end a plain string literal early.
    EXPECT_EQ(services_test::base64_decode(image["dataB64"]), std::string("\x89PNG\0\xff", 6));
    const json& notes = message["parts"][2];
    EXPECT_EQ(notes["filename"], "notes__Bcc: evil@example.com");
    EXPECT_EQ(notes["contentType"], "text/plain");
    EXPECT_EQ(notes["charset"], "utf-8");
    const json& attached = message["parts"][3];
    EXPECT_EQ(attached["filename"], "settings.json");
    // The token is gone, the unknown key is kept, and coresList now stands before theme because
    // keys are sorted.
    EXPECT_EQ(services_test::base64_decode(attached["dataB64"]),
              "{\n  \"coresList\": [\n    {\n      \"id\": \"dhd-1\",\n      \"label\": \"A\"\n    }\n  ],\n"
              "  \"theme\": \"night\",\n  \"unknownKey\": {\n    \"kept\": true\n  }\n}");
    // Header names are compared, not the raw text, because "Bcc:" legitimately remains inside the
    // attachment's file name.
    for (const auto& name : message["headerNames"])
        EXPECT_NE(name, "Bcc");
}

TEST_F(FeedbackMail, HeadersFromTheFormCannotAddHeaders) {
    services::FeedbackPayload p = payload("ann@example.com", "Zoë\r\nBcc: evil@example.com");
    // Combines non-ASCII text, a run too long for one encoded line, and a line break followed by
    // what looks like a header.
    p.subject = "Grüße – " + std::string(120, 'x') + "\r\nBcc: evil@example.com";
    const json message = sent(p);
    for (const auto& name : message["headerNames"])
        EXPECT_NE(name, "Bcc");
    EXPECT_EQ(message["rcptTos"], json::array({FEEDBACK}));
    const std::string subject = message["headers"]["Subject"];
    // These are 12 bytes, not characters: ü and ß take two each and the dash takes three.
    EXPECT_EQ(subject.substr(0, 12), "Grüße – ");
    // The 120 letters must come back as one run, so folding the header may not leave a gap inside
    // the text.
    EXPECT_NE(subject.find(std::string(120, 'x')), std::string::npos);
    const std::string from = message["headers"]["From"];
    EXPECT_NE(from.find("Zoë"), std::string::npos) << from;
    EXPECT_NE(from.find("<ann@example.com>"), std::string::npos) << from;
}

TEST_F(FeedbackMail, LoginOnlyServer) {
    const json message = sent(payload("ann@example.com"), json::object(), "login");
    EXPECT_EQ(message["mechanism"], "LOGIN");
}

TEST_F(FeedbackMail, InvalidSenderFailsWithoutAConnection) {
    // A real listening port that records what it receives, so a connection attempt with a request
    // would show up in requests().
    services_test::ScriptedServer nobody({""});
    services::ServiceEndpoints e = endpoints();
    e.mail_port = static_cast<std::uint16_t>(nobody.port());
    EXPECT_EQ(services::send_feedback(payload("user@"), e, json::object()),
              "Invalid e-mail address: 'user@'");
    // The error quotes the address after trimming; the space inside it stays and is what makes it
    // invalid.
    EXPECT_EQ(services::send_feedback(payload(" a b@c "), e, json::object()),
              "Invalid e-mail address: 'a b@c'");
    EXPECT_EQ(services::send_feedback(payload("a@b\r\nRCPT TO:<x@y>"), e, json::object()),
              "Invalid e-mail address: 'a@b\r\nRCPT TO:<x@y>'");
    // With an empty sender the feedback address takes the sender's place, so a broken one is
    // reported in the same words.
    e.feedback_address = "broken@";
    EXPECT_EQ(services::send_feedback(payload(""), e, json::object()), "Invalid e-mail address: 'broken@'");
    e = endpoints();
    e.mail_server = "host/evil?x";
    EXPECT_EQ(services::send_feedback(payload(""), e, json::object()),
              "unusable mail server name: 'host/evil?x'");
    EXPECT_TRUE(nobody.requests().empty());
}

TEST_F(FeedbackMail, RefusalsAreReportedWithoutThePassword) {
    // Taken first, because earlier cases in this process may already have delivered messages.
    const std::size_t before = peer_->message_count();
    services::ServiceEndpoints untrusted = endpoints("untrusted");
    const auto tls = services::send_feedback(payload("ann@example.com"), untrusted, json::object());
    // An error must come back, but its wording is left open.
    ASSERT_TRUE(tls.has_value());
    EXPECT_FALSE(tls->empty());

    services::ServiceEndpoints closed = endpoints();
    closed.mail_port = static_cast<std::uint16_t>(services_test::closed_port());
    const auto refused = services::send_feedback(payload("ann@example.com"), closed, json::object());
    ASSERT_TRUE(refused.has_value());

    const std::string other = "other-" + ACCOUNT;
    // The wrong password contains the right one, so the single search below would find either of
    // them in the error text.
    ASSERT_EQ(platform::credentials::store("mail-password", other, "wrong " + PASSWORD), std::nullopt);
    services::ServiceEndpoints wrong = endpoints();
    wrong.mail_account = other;
    const auto denied = services::send_feedback(payload("ann@example.com"), wrong, json::object());
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ(denied->find(PASSWORD), std::string::npos) << *denied;
    (void)platform::credentials::remove("mail-password", other);

    services::ServiceEndpoints missing = endpoints();
    // Nothing is stored for this account, so the lookup fails and the error names the account.
    missing.mail_account = "nobody@test.invalid";
    EXPECT_EQ(services::send_feedback(payload("ann@example.com"), missing, json::object()),
              "no mail password in the credential store for account 'nobody@test.invalid'");
    // Gives a late delivery time to arrive before the count is compared; without the wait a
    // message still under way could be missed.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer_->message_count(), before);
}

}  // namespace
