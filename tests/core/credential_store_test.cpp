/*
 * Checks the credential store against the real secret service of the machine, so one must be
 * running. Secrets are stored under a kind and an account, read back and removed, and one value is
 * also looked up with the secret-tool program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/credential_store.h"

namespace {

namespace credentials = platform::credentials;

// Reads the secret by a second route, which shows that it is filed under these attribute names.
// The output is compared untrimmed.
std::string secret_tool_lookup(const std::string& account) {
    const std::string command = "secret-tool lookup kind test-token account " + account;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST(CredentialStore, StoresLoadsReplacesAndRemoves) {
    // The process id keeps runs at the same time from sharing an entry.
    const std::string account = "surface-" + std::to_string(::getpid());
    ASSERT_EQ(credentials::store("test-token", account, "abc"), std::nullopt);
    EXPECT_EQ(credentials::load("test-token", account).secret, "abc");
    EXPECT_EQ(secret_tool_lookup(account), "abc");
    ASSERT_EQ(credentials::store("test-token", account, "def"), std::nullopt);
    EXPECT_EQ(credentials::load("test-token", account).secret, "def");
    EXPECT_EQ(credentials::remove("test-token", account), std::nullopt);
    // An entry that does not exist is a normal result, with neither secret nor error.
    const credentials::Lookup gone = credentials::load("test-token", account);
    EXPECT_FALSE(gone.secret.has_value());
    EXPECT_FALSE(gone.error.has_value());
    EXPECT_EQ(credentials::remove("test-token", account), std::nullopt)
        << "removing nothing is not a refusal";
}

TEST(CredentialStore, AccountsAndKindsAreSeparate) {
    const std::string account = "other-" + std::to_string(::getpid());
    ASSERT_EQ(credentials::store("test-token", account, "one"), std::nullopt);
    // A longer account name must not match by its beginning.
    EXPECT_FALSE(credentials::load("test-token", account + "x").secret.has_value());
    EXPECT_FALSE(credentials::load("mail-password", account).secret.has_value());
    EXPECT_EQ(credentials::remove("test-token", account), std::nullopt);
}

}  // namespace
