// The service commands as the page calls them: through the command table, with the site
// configuration and the settings file in the data directory of this test's own HOME.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "bridge/command_table.h"
#include "commands.h"
#include "config/data_dir.h"
#include "platform/credential_store.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using bridge::Outcome;
using nlohmann::json;

Outcome call(const std::string& name, const json& args,
             const bridge::AppHandlePtr& app = std::make_shared<services_test::RecordingApp>()) {
    static bridge::TaskRuntime runtime(2);
    auto promise = std::make_shared<std::promise<Outcome>>();
    bridge::Request request;
    request.name = name;
    request.payload.value = args;
    request.respond = [promise](Outcome o) { promise->set_value(std::move(o)); };
    EXPECT_TRUE(bridge::dispatch(commands::table(), request, app, runtime)) << name;
    auto answer = promise->get_future();
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << name;
    return answer.get();
}

class ServiceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        data_ = config::config_dir();
    }
    void write_cfg(const std::string& text) const { services_test::write_file(data_ + "/surface.cfg", text); }

    services_test::TempDir home_;
    std::string data_;
};

TEST_F(ServiceCommands, ServiceUrlsFromTheSiteConfiguration) {
    const Outcome defaults = call("service_urls", json::object());
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.value, json::parse(R"({"newsUrl":"https://www.sorvendale.ch/news/index.html",
        "faqUrl":"https://www.sorvendale.ch/appdata/surface_faq.html","websiteUrl":"https://www.sorvendale.ch"})"));
    write_cfg("web_server = www.example.test/\nWEB_SITE = http://example.test/home # the shop\n");
    const Outcome configured = call("service_urls", json::object());
    EXPECT_EQ(configured.value, json::parse(R"({"newsUrl":"https://www.example.test/news/index.html",
        "faqUrl":"https://www.example.test/appdata/surface_faq.html","websiteUrl":"http://example.test/home"})"));
}

TEST_F(ServiceCommands, UpdateCheckAndRefusedHandOver) {
    services_test::HttpsPeer peer;
    peer.serve("/updates/surface/macos_version.txt", "36.0.0\n");
    write_cfg("update_server = 127.0.0.1:" + std::to_string(peer.port("https")) + "\n");
    const Outcome checked = call("check_update", json::object());
    ASSERT_TRUE(checked.ok);
    const std::string base = "https://127.0.0.1:" + std::to_string(peer.port("https"));
    // The page receives the keys in this order.
    EXPECT_EQ(checked.value,
              (nlohmann::ordered_json{{"available", true},
                                      {"current", "35.1016"},
                                      {"latest", "36.0.0"},
                                      {"url", base + "/updates/surface/Tavilorne_Surface_Setup.dmg"},
                                      {"sha256", ""}}));
    auto app = std::make_shared<services_test::RecordingApp>();
    const Outcome no_digest = call("run_update", {{"url", checked.value["url"]}, {"sha256", ""}}, app);
    EXPECT_EQ(no_digest.error, "HTTP 404")
        << "the image is not there; the digest is checked after the download";
    const Outcome other = call("run_update", {{"url", base + "/x.dmg"}, {"sha256", ""}}, app);
    EXPECT_EQ(other.error, "update was not offered by the last update check");
    const Outcome missing = call("run_update", {{"url", base + "/x.dmg"}}, app);
    EXPECT_EQ(
        missing.error,
        "invalid args `sha256` for command `run_update`: command run_update missing required key sha256");
    EXPECT_EQ(app->exit_code, -1);
}

TEST_F(ServiceCommands, ProbeAndOpenArguments) {
    EXPECT_EQ(call("probe_url", {{"url", "http://127.0.0.1:" + std::to_string(services_test::closed_port())}})
                  .value,
              false);
    EXPECT_EQ(call("probe_url", {{"url", 5}}).error,
              "invalid args `url` for command `probe_url`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("open_url", {{"url", "file:///etc/passwd"}}).error, "only http(s) URLs are allowed");
}

TEST_F(ServiceCommands, MachineSerialRunsOnTheTaskRuntime) {
    const Outcome first = call("machine_serial", json::object());
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(std::regex_match(first.value.get<std::string>(), std::regex("^SURF[0-9a-f]{24}$")));
    EXPECT_EQ(call("machine_serial", json("ignored")).value, first.value);
}

TEST_F(ServiceCommands, FeedbackThroughTheConfiguredServer) {
    const std::string account = "cmd-" + std::to_string(::getpid()) + "@test.invalid";
    services_test::SmtpPeer peer(account, "s3cret");
    ASSERT_EQ(platform::credentials::store("mail-password", account, "s3cret"), std::nullopt);
    write_cfg("mail_server = 127.0.0.1\nmail_port = " + std::to_string(peer.port("both")) +
              "\nmail_account = " + account + "\nfeedback_address = inbox@test.invalid\n");
    services_test::write_file(data_ + "/settings.json",
                              R"({"theme":"x","coresList":[{"id":"dhd-1","token":"old-secret"}]})");
    const json payload = {{"displayName", "Ann"},
                          {"fromEmail", "ann@example.com"},
                          {"subject", "Hello"},
                          {"htmlBody", "<b>hi</b>"},
                          {"attachments", json::array()}};
    const Outcome sent = call("send_feedback", {{"payload", payload}});
    EXPECT_TRUE(sent.ok) << sent.error;
    const auto message = peer.next_message(5s);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ((*message)["rcptTos"], json::array({"inbox@test.invalid"}));
    ASSERT_EQ((*message)["parts"].size(), 2u);
    EXPECT_EQ((*message)["parts"][1]["filename"], "settings.json");
    EXPECT_EQ(services_test::base64_decode((*message)["parts"][1]["dataB64"]),
              "{\n  \"coresList\": [\n    {\n      \"id\": \"dhd-1\"\n    }\n  ],\n  \"theme\": \"x\"\n}");

    json partial = payload;
    partial.erase("attachments");
    EXPECT_EQ(call("send_feedback", {{"payload", partial}}).error,
              "invalid args `payload` for command `send_feedback`: missing field `attachments`");
    EXPECT_EQ(call("send_feedback", {{"payload", nullptr}}).error,
              "invalid args `payload` for command `send_feedback`: invalid type: null, expected struct "
              "FeedbackPayload");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.message_count(), 1u);
    (void)platform::credentials::remove("mail-password", account);
}

}  // namespace
