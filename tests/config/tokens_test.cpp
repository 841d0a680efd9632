/*
 * Checks how tokens are separated from a settings value and joined to it again. take_out strips
 * them from the entries of the top-level coresList and reports what it removed, holds_tokens tells
 * whether a value still carries one, and put_back fills them in from a lookup function. A list in
 * any other place, or one that is not an array, is left as it is.
 */
#include "config/tokens.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using config::tokens::TakenOut;
using nlohmann::json;

// A token is removed from an entry whatever its type, but reported as a change only when both id
// and token are text. So id 7 loses its token without a report, and "d" with token 5 is listed
// among the ids but not among the changes. An empty token is reported, and repeated ids are kept
// in list order, so that applying the changes in turn lets the last one win.
TEST(Tokens, TakeOutLeavesNoTokenInTheValue) {
    const struct {
        const char* name;
        const char* value;
        const char* written;
        std::vector<std::pair<std::string, std::string>> changes;
        std::vector<std::string> ids;
        bool has_list;
    } cases[] = {
        {"not an object", "[1]", "[1]", {}, {}, false},
        {"no list", R"({"token":"top"})", R"({"token":"top"})", {}, {}, false},
        {"list not an array",
         R"({"coresList":{"token":"x"}})",
         R"({"coresList":{"token":"x"}})",
         {},
         {},
         false},
        {"text tokens",
         R"({"coresList":[{"id":"a","token":"1"},{"id":"b","token":""},{"id":"c"}]})",
         R"({"coresList":[{"id":"a"},{"id":"b"},{"id":"c"}]})",
         {{"a", "1"}, {"b", ""}},
         {"a", "b", "c"},
         true},
        {"odd ids and tokens",
         R"({"coresList":[{"id":7,"token":"x"},{"token":"y"},{"id":"d","token":5},"e",[]]})",
         R"({"coresList":[{"id":7},{},{"id":"d"},"e",[]]})",
         {},
         {"d"},
         true},
        {"a later element wins",
         R"({"coresList":[{"id":"a","token":"1"},{"id":"a","token":"2"}]})",
         R"({"coresList":[{"id":"a"},{"id":"a"}]})",
         {{"a", "1"}, {"a", "2"}},
         {"a", "a"},
         true},
    };
    for (const auto& c : cases) {
        json value = json::parse(c.value);
        // take_out edits the value in place, which is why the ids are compared further down on a
        // freshly parsed copy.
        const TakenOut taken = config::tokens::take_out(value);
        EXPECT_EQ(value, json::parse(c.written)) << c.name;
        std::vector<std::pair<std::string, std::string>> changes;
        for (const auto& change : taken.changes)
            changes.emplace_back(change.surface_id, change.token);
        EXPECT_EQ(changes, c.changes) << c.name;
        EXPECT_EQ(taken.surface_ids, c.ids) << c.name;
        EXPECT_EQ(config::tokens::surface_ids(json::parse(c.value)), c.ids) << c.name;
        EXPECT_EQ(taken.has_surface_list, c.has_list) << c.name;
    }
}

// Here the id does not matter and a token that is a number counts as well. An empty text does not,
// nor does a token outside the list.
TEST(Tokens, TokensLeftInAFileAreFound) {
    const struct {
        const char* value;
        bool holds;
    } cases[] = {
        {R"({"coresList":[{"id":"a","token":"old"}]})", true},
        {R"({"coresList":[{"id":7,"token":"old"}]})", true},
        {R"({"coresList":[{"id":"a","token":5}]})", true},
        {R"({"coresList":[{"id":"a","token":""}]})", false},
        {R"({"coresList":[{"id":"a"}]})", false},
        {R"({"token":"top"})", false},
        {R"([{"id":"a","token":"x"}])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::tokens::holds_tokens(json::parse(c.value)), c.holds) << c.value;
}

TEST(Tokens, PutBackPrefersTheStoreThenTheFile) {
    // "a" has only a stored token, and for "b" the stored one beats the file's. "c" is not in the
    // store and keeps its own, while the number held by "e" turns into an empty text. The entry
    // with id 9, the bare "f" and the nested coresList stay untouched.
    const std::map<std::string, std::string> store = {{"a", "stored-a"}, {"b", "stored-b"}};
    json value = json::parse(
        R"({"coresList":[{"id":"a"},{"id":"b","token":"file-b"},{"id":"c","token":"file-c"},{"id":"d","token":""},
                         {"id":"e","token":3},{"id":9},"f"],"other":{"coresList":[{"id":"a"}]}})");
    config::tokens::put_back(value, [&](const std::string& id) -> std::optional<std::string> {
        const auto found = store.find(id);
        return found == store.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(value, json::parse(
                         R"({"coresList":[{"id":"a","token":"stored-a"},{"id":"b","token":"stored-b"},
                                          {"id":"c","token":"file-c"},{"id":"d","token":""},{"id":"e","token":""},
                                          {"id":9},"f"],"other":{"coresList":[{"id":"a"}]}})"));
}

}  // namespace
