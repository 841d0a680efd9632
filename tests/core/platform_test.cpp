/*
 * Tests the stored window geometry, the single-instance guard and the startup message. The first
 * guard to claim() a name is the instance and hears later launches through listen() until
 * release(); a later claim() hands its launch over, or takes the name itself once an ending
 * instance is gone. Some tests need a child process, because only so can the other side belong to
 * another user or die without answering. Each identifier carries the process id, so test processes
 * running side by side do not meet.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/geometry_memory.h"
#include "platform/single_instance.h"
#include "startup_guard.h"

namespace {

TEST(GeometryMemory, RoundTripsAndForgivesBrokenEntries) {
    platform::GeometryRecord record;
    // The fields are width, height, x, y, maximized and fullscreen, in that order. A negative
    // position is valid, as on a display above or to the left of the main one, while a negative
    // size is not.
    record["main"] = {1400, 900, 10, -20, true, false};
    const platform::GeometryRecord back = platform::parse_geometry(platform::format_geometry(record));
    ASSERT_EQ(back.count("main"), 1u);
    EXPECT_EQ(back.at("main").width, 1400);
    EXPECT_EQ(back.at("main").y, -20);
    EXPECT_TRUE(back.at("main").maximized);

    // Text that is no JSON, a width of the wrong kind and a width of -5 each lead to an empty
    // record, so a damaged file costs the remembered window and nothing more.
    EXPECT_TRUE(platform::parse_geometry("not json").empty());
    EXPECT_TRUE(platform::parse_geometry(R"({"main":{"width":"x","height":2}})").empty());
    EXPECT_TRUE(platform::parse_geometry(R"({"main":{"width":-5,"height":2}})").empty());
    const auto partial = platform::parse_geometry(R"({"main":{"width":1300,"height":820}})");
    // A missing position has to stay missing. Read as 0 it would be a real place, the top left
    // corner.
    EXPECT_FALSE(partial.at("main").x.has_value());
}

TEST(GeometryMemory, SavesAtomicallyIntoItsFolder) {
    const auto folder = std::filesystem::temp_directory_path() / ("geometry-" + std::to_string(::getpid()));
    // Neither folder exists yet, so saving has to create the whole path before it can write the
    // file.
    const auto file = folder / "nested" / "window-state.json";
    platform::GeometryRecord record;
    record["main"] = {1280, 800, std::nullopt, std::nullopt, false, true};
    ASSERT_TRUE(platform::save_geometry(file, record));
    EXPECT_TRUE(platform::load_geometry(file).at("main").fullscreen);
    std::filesystem::remove_all(folder);
}

TEST(SingleInstance, SecondLaunchIsHandedToTheFirst) {
    const std::string identifier = "tavilorne.test." + std::to_string(::getpid());
    platform::SingleInstanceGuard first(identifier);
    ASSERT_EQ(first.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
    std::atomic<int> launches{0};
    std::string seen_directory;
    first.listen([&](platform::SecondLaunch launch) {
        // The directory is written before the counter goes up. The atomic orders the two, so once
        // the test reads 1 the string is complete.
        seen_directory = launch.working_directory;
        ++launches;
        return true;
    });
    platform::SingleInstanceGuard second(identifier);
    EXPECT_EQ(second.claim({{"--ignored"}, "/some/where", ""}),
              platform::SingleInstanceGuard::Outcome::handed_over);
    // The callback does not run on this thread, so the test polls for up to 200 x 10 ms, two
    // seconds, and goes on as soon as the launch has come.
    for (int i = 0; i < 200 && launches == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(seen_directory, "/some/where");

    first.release();
    // release() has to free the name while the process lives on; otherwise this claim would be one
    // more hand-over.
    platform::SingleInstanceGuard third(identifier);
    EXPECT_EQ(third.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
}

TEST(GeometryMemory, APositionTheDisplayDoesNotGiveStaysAsStored) {
    platform::GeometryRecord stored;
    stored["main"] = {1400, 900, 120, 80, false, false};
    stored["unplaced"] = {1400, 900, std::nullopt, std::nullopt, false, false};
    // The 0, 0 is what a display reports that does not tell positions. It must not overwrite the
    // stored 120, 80, and without a stored position the result is none rather than 0, 0. Size and
    // maximized still come from this current window.
    const platform::WindowGeometry current{1500, 950, 0, 0, true, false};
    const struct {
        const char* label;
        std::optional<int> x;
        std::optional<int> y;
    } cases[] = {
        {"main", 120, 80},
        {"unplaced", std::nullopt, std::nullopt},
        {"never stored", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const platform::WindowGeometry saved = platform::with_stored_position(current, stored, c.label);
        EXPECT_EQ(saved.x, c.x) << c.label;
        EXPECT_EQ(saved.y, c.y) << c.label;
        EXPECT_EQ(saved.width, 1500) << c.label;
        EXPECT_EQ(saved.height, 950) << c.label;
        EXPECT_TRUE(saved.maximized) << c.label;
    }
}

TEST(GeometryMemory, KeepsOnlyWhatThePropertiesAskFor) {
    platform::GeometryRecord stored;
    stored["main"] = {1400, 900, 120, 80, false, false};
    const platform::WindowGeometry current{1500, 950, 10, 20, false, false};
    // The second flag asks for the position, the third for maximized and the fourth for
    // fullscreen; the cases below clear them one at a time.
    constexpr platform::GeometryProperties all{true, true, true, true};
    const struct {
        const char* name;
        platform::WindowStates states;
        platform::GeometryProperties properties;
        bool positions_known;
        const char* label;
        std::optional<int> x;
        bool maximized;
        bool fullscreen;
    } cases[] = {
        {"everything", {true, true}, all, true, "main", 10, true, true},
        {"no position asked",
         {false, false},
         {true, false, true, true},
         true,
         "main",
         std::nullopt,
         false,
         false},
        {"no position asked, none known",
         {false, false},
         {true, false, true, true},
         false,
         "main",
         std::nullopt,
         false,
         false},
        {"position from the record", {false, false}, all, false, "main", 120, false, false},
        {"no position in the record", {false, false}, all, false, "other", std::nullopt, false, false},
        {"maximized not asked", {true, true}, {true, true, false, true}, true, "main", 10, false, true},
        {"fullscreen not asked", {true, true}, {true, true, true, false}, true, "main", 10, true, false},
        {"plain window", {false, false}, all, true, "main", 10, false, false},
    };
    for (const auto& c : cases) {
        // A position that is not asked for is left out even when it is known. One that is asked
        // for comes from the current window if known and from the record otherwise, so x is 120
        // for "main" and missing for "other". The states come from c.states, as current has both
        // off in every case.
        const platform::WindowGeometry kept =
            platform::geometry_to_keep(current, c.states, c.properties, c.positions_known, stored, c.label);
        EXPECT_EQ(kept.width, 1500) << c.name;
        EXPECT_EQ(kept.height, 950) << c.name;
        EXPECT_EQ(kept.x, c.x) << c.name;
        EXPECT_EQ(kept.y.has_value(), c.x.has_value()) << c.name;
        EXPECT_EQ(kept.maximized, c.maximized) << c.name;
        EXPECT_EQ(kept.fullscreen, c.fullscreen) << c.name;
    }
}

TEST(SingleInstance, ActivationTokenComesFromTheLauncherVariables) {
    // One character beyond the limit and, below it, exactly at the limit. The table points into
    // both strings, so they have to outlive it.
    const std::string too_long(1025, 'a');
    const std::string longest(1024, 'a');
    // A value that is empty, over 1024 characters long or contains a control character or a
    // non-ASCII byte is unusable. It then counts as unset and the startup id gets its turn:
    // "one\ttwo" with "x11" gives "x11".
    const struct {
        const char* name;
        const char* xdg_activation_token;
        const char* desktop_startup_id;
        std::string expected;
    } cases[] = {
        {"neither set", nullptr, nullptr, ""},
        {"Wayland token", "8456adcd36805587404ceb3268058bf4", nullptr, "8456adcd36805587404ceb3268058bf4"},
        {"startup id only", nullptr, "launcher-12-host-prog-0_TIME4711", "launcher-12-host-prog-0_TIME4711"},
        {"both: the Wayland token wins", "wayland", "x11", "wayland"},
        {"empty Wayland token: the startup id", "", "x11", "x11"},
        {"a line end is no token", "one\ntwo", nullptr, ""},
        {"unusable Wayland token: the startup id", "one\ttwo", "x11", "x11"},
        {"longest usable", longest.c_str(), nullptr, longest},
        {"too long", too_long.c_str(), nullptr, ""},
        {"not plain text", "caf\xc3\xa9", nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::activation_token(c.xdg_activation_token, c.desktop_startup_id), c.expected)
            << c.name;
}

TEST(SingleInstance, TheLaunchCarriesItsArgumentsDirectoryAndToken) {
    const std::string identifier = "tavilorne.test.token." + std::to_string(::getpid());
    platform::SingleInstanceGuard first(identifier);
    ASSERT_EQ(first.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
    // The callback fills seen while the test polls it, so both sides take this lock.
    std::mutex lock;
    std::vector<platform::SecondLaunch> seen;
    first.listen([&](platform::SecondLaunch launch) {
        const std::scoped_lock hold(lock);
        seen.push_back(std::move(launch));
        return true;
    });
    const std::vector<platform::SecondLaunch> launches = {
        {{"--a", "b c"}, "/some/where", "8456adcd36805587404ceb3268058bf4"},
        {{}, "/else/where", ""},
        {{}, "/far/away", std::string(2000, 't')},
    };
    // Each claim() has returned before the next launch starts, which is why seen can be compared
    // with launches by index.
    for (const auto& launch : launches) {
        platform::SingleInstanceGuard second(identifier);
        EXPECT_EQ(second.claim(launch), platform::SingleInstanceGuard::Outcome::handed_over);
    }
    for (int i = 0; i < 200; ++i) {
        {
            const std::scoped_lock hold(lock);
            if (seen.size() == launches.size())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // From here on seen is read without the lock, so the callbacks must have ended. The lock and
    // seen are also destroyed before first, which would otherwise still hold a callback that
    // refers to them.
    first.release();
    ASSERT_EQ(seen.size(), launches.size());
    EXPECT_EQ(seen[0].arguments, launches[0].arguments);
    EXPECT_EQ(seen[0].working_directory, "/some/where");
    EXPECT_EQ(seen[0].activation_token, "8456adcd36805587404ceb3268058bf4");
    EXPECT_EQ(seen[1].activation_token, "");
    // A token too long for the display's requests arrives as none; the launch still counts.
    EXPECT_EQ(seen[2].working_directory, "/far/away");
    EXPECT_EQ(seen[2].activation_token, "");
}

TEST(SingleInstance, ThisLaunchReadsTheLauncherToken) {
    ::setenv("XDG_ACTIVATION_TOKEN", "from-the-compositor", 1);
    // The variable is set for this one call and removed before the checks, so that later tests in
    // this process do not pick it up.
    const platform::SecondLaunch launch = platform::this_launch();
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    EXPECT_EQ(launch.activation_token, "from-the-compositor");
    EXPECT_EQ(launch.working_directory, std::filesystem::current_path().string());
}

TEST(SingleInstance, LaunchesFromAnotherUserAreNotHeard) {
    // Only root can turn a child into another user. Without it the case cannot be staged, which is
    // no failure.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root for sending as another user";
    const std::string identifier = "tavilorne.test.user." + std::to_string(::getpid());
    platform::SingleInstanceGuard first(identifier);
    ASSERT_EQ(first.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
    std::mutex lock;
    std::vector<std::string> seen;
    first.listen([&](platform::SecondLaunch launch) {
        const std::scoped_lock hold(lock);
        seen.push_back(launch.working_directory);
        return true;
    });
    // The guard's name carries the user id, so the other user aims at ours on purpose: a child
    // that becomes nobody connects to root's socket directly through a guard built for it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Only the forking thread lives on in the child. It leaves through _exit(), so the destructors
    // and exit handlers it shares with the test process do not run a second time.
    if (child == 0) {
        platform::SingleInstanceGuard other(identifier);
        // The group ids go first: once the user id is given up, the process may no longer change
        // them.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        // Handed over or not, the running instance must not act on it.
        (void)other.claim({{}, "/from/nobody", "stolen-focus"});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // This launch comes after the child has ended and works as a probe. Once it has been heard, a
    // launch from nobody that was let through would be in the list as well; without it an empty
    // list could just mean that nothing has arrived yet.
    platform::SingleInstanceGuard ours(identifier);
    EXPECT_EQ(ours.claim({{}, "/from/root", ""}), platform::SingleInstanceGuard::Outcome::handed_over);
    for (int i = 0; i < 200; ++i) {
        {
            const std::scoped_lock hold(lock);
            if (!seen.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    first.release();
    EXPECT_EQ(seen, std::vector<std::string>{"/from/root"});
}

// A listener on the guard's name that is not a guard: it reports on `report` how many bytes the
// first connection to it sent (or -1 when none came within five seconds), then ends.
[[noreturn]] void listen_raw(const std::string& name, int ready, int report) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name starts at the second byte and the first stays zero, which makes it an abstract
    // Linux socket name: no file appears, and the name is free again when the socket is closed.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name runs over the full length given, zero bytes included. Passing the size of
    // the whole struct would bind a longer name padded with zeros, which no guard looks for.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0)
        ::_exit(3);
    (void)!::write(ready, "r", 1);
    long received = -1;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 5000) == 1) {
        const int client = ::accept(fd, nullptr, nullptr);
        // A client that connects and stays silent would block recv() for good. After two seconds
        // it fails instead, and the loop ends with the bytes received so far, just as it does when
        // the client closes.
        timeval timeout{2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        received = 0;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
            received += n;
    }
    (void)!::write(report, &received, sizeof received);
    ::_exit(0);
}

TEST(SingleInstance, ALaunchTellsNothingToAListenerOfAnotherUser) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root for sending as another user";
    const std::string identifier = "tavilorne.test.stranger." + std::to_string(::getpid());
    // The guard's own name pattern, put together by hand for the raw listener. It is built before
    // the fork, while the user id is still root's, so both cases listen where root's launch will
    // look.
    const std::string name = identifier + "-" + std::to_string(::getuid());
    // Whose listener it is decides; an instance from before the answers (it reads the launch and
    // ends the connection without a word) still takes it.
    const struct {
        const char* case_name;
        uid_t listener;
        platform::SingleInstanceGuard::Outcome outcome;
        bool told;
    } cases[] = {
        {"another user's listener", 65534, platform::SingleInstanceGuard::Outcome::no_guard, false},
        {"this user's listener of an older instance", 0, platform::SingleInstanceGuard::Outcome::handed_over,
         true},
    };
    for (const auto& c : cases) {
        // ready says that the child is listening, report brings back its byte count. The parent
        // closes its own write ends after the fork, so a child that ends early makes read() return
        // 0 and the test fails instead of hanging.
        int ready[2], report[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // For listener 0 these calls change nothing, so both cases run through the same steps.
            if (::setresgid(c.listener, c.listener, c.listener) != 0 ||
                ::setresuid(c.listener, c.listener, c.listener) != 0)
                ::_exit(2);
            listen_raw(name, ready[1], report[1]);
        }
        ::close(ready[1]);
        ::close(report[1]);
        char byte = 0;
        // The launch must not start before the child has bound the name, or it would find the name
        // free and become the first instance itself.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << c.case_name;
        platform::SingleInstanceGuard guard(identifier);
        EXPECT_EQ(
            guard.claim({{"--open", "/srv/show/rundown.json"}, "/srv/show", "launcher-token-4711_TIME0"},
                        std::chrono::seconds(3)),
            c.outcome)
            << c.case_name;
        // -2 stays if no report comes, -1 means that nobody connected, and 0 that a connection
        // carried no bytes. Only 0 proves that the launch connected and then looked at the
        // listener's owner before it sent anything.
        long received = -2;
        EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
        if (c.told)
            EXPECT_GT(received, 0) << c.case_name;
        else
            EXPECT_EQ(received, 0) << c.case_name << ": connected, and was told nothing";
        int status = 0;
        // The next round binds the same name, so this child has to be gone first.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.case_name << " " << status;
        ::close(ready[0]);
        ::close(report[0]);
    }
}

TEST(SingleInstance, ALaunchDuringTheExitWaitsForTheEndAndBecomesTheInstance) {
    const std::string identifier = "tavilorne.test.ending." + std::to_string(::getpid());
    using Outcome = platform::SingleInstanceGuard::Outcome;
    platform::SingleInstanceGuard ending(identifier);
    ASSERT_EQ(ending.claim({}), Outcome::first_instance);
    std::atomic<int> asked{0};
    // Returning false says that the instance is ending: it does not take the launch, which then
    // waits inside claim() for the name.
    ending.listen([&](platform::SecondLaunch) {
        ++asked;
        return false;
    });
    std::mutex lock;
    std::vector<std::string> heard;
    std::atomic<int> done{0};
    // Each launch that becomes the instance serves the others, as the program does.
    const auto launch_and_serve = [&](platform::SingleInstanceGuard& guard, const std::string& directory) {
        const Outcome outcome = guard.claim({{}, directory, ""});
        if (outcome == Outcome::first_instance) {
            guard.listen([&](platform::SecondLaunch launch) {
                const std::scoped_lock hold(lock);
                heard.push_back(launch.working_directory);
                return true;
            });
        }
        // Raised once claim() has returned with either outcome, so 0 during the exit shows that
        // both launches are still waiting.
        ++done;
        return outcome;
    };
    platform::SingleInstanceGuard next(identifier), later(identifier);
    Outcome next_outcome{}, later_outcome{};
    std::thread next_launch([&] { next_outcome = launch_and_serve(next, "/next"); });
    // The pauses order the launches: /next has 100 ms to be asked alone, then /later has 300 ms to
    // be turned away without a question. They also give a launch that wrongly goes on time to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread later_launch([&] { later_outcome = launch_and_serve(later, "/later"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(done, 0) << "a launch went on while the instance still ran";
    EXPECT_EQ(asked, 1) << "once ending, the instance tells every later launch without asking";
    const auto released = std::chrono::steady_clock::now();
    ending.release();
    next_launch.join();
    later_launch.join();
    // The launches have to follow the release itself closely. Their two outcomes are compared as a
    // set because either of them may win the name.
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(2));
    // One of the two became the instance, and took the other.
    EXPECT_EQ((std::set<Outcome>{next_outcome, later_outcome}),
              (std::set<Outcome>{Outcome::first_instance, Outcome::handed_over}));
    for (int i = 0; i < 200; ++i) {
        {
            const std::scoped_lock hold(lock);
            if (!heard.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    next.release();
    later.release();
    // The winner hears the loser's directory and never its own, so the expected text depends on
    // who won.
    EXPECT_EQ(heard, std::vector<std::string>{next_outcome == Outcome::first_instance ? "/later" : "/next"});
}

TEST(SingleInstance, AnInstanceNotYetListeningHearsTheLaunchOnceItListens) {
    const std::string identifier = "tavilorne.test.early." + std::to_string(::getpid());
    platform::SingleInstanceGuard first(identifier);
    ASSERT_EQ(first.claim({}), platform::SingleInstanceGuard::Outcome::first_instance);
    platform::SingleInstanceGuard second(identifier);
    // Nobody can answer yet, because listen() comes further down on this same thread, so the wait
    // is limited to 300 ms. The launch still counts as handed over and is kept until the first
    // guard takes it up.
    EXPECT_EQ(second.claim({{}, "/early", ""}, std::chrono::milliseconds(300)),
              platform::SingleInstanceGuard::Outcome::handed_over);
    std::mutex lock;
    std::vector<std::string> heard;
    first.listen([&](platform::SecondLaunch launch) {
        const std::scoped_lock hold(lock);
        heard.push_back(launch.working_directory);
        return true;
    });
    for (int i = 0; i < 200; ++i) {
        {
            const std::scoped_lock hold(lock);
            if (!heard.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    first.release();
    EXPECT_EQ(heard, std::vector<std::string>{"/early"});
}

TEST(SingleInstance, AnInstanceThatEndsWithoutAnAnswerLeavesTheLaunchToStart) {
    // The instance's loop has ended: the launch is greeted and never answered, and the process goes.
    const std::string identifier = "tavilorne.test.gone." + std::to_string(::getpid());
    // One pipe carries two signals in turn: "r" once the instance listens and "a" once its
    // callback holds the launch.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::SingleInstanceGuard gone(identifier);
        if (gone.claim({}) != platform::SingleInstanceGuard::Outcome::first_instance)
            ::_exit(2);
        gone.listen([ready](platform::SecondLaunch) {
            (void)!::write(ready[1], "a", 1);
            // The callback never returns, so the launch gets no verdict while the process is
            // alive. pause() comes back after a handled signal, hence the loop.
            for (;;)
                ::pause();
            return true;
        });
        (void)!::write(ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    platform::SingleInstanceGuard launch(identifier);
    std::atomic<bool> done{false};
    platform::SingleInstanceGuard::Outcome outcome{};
    // claim() blocks, so it gets its own thread while the test watches done. outcome is a plain
    // variable and is read only after the join.
    std::thread launching([&] {
        outcome = launch.claim({}, std::chrono::seconds(5));
        done = true;
    });
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'a') << "the instance never heard the launch";
    // Gives a launch that wrongly stops waiting time to set done before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the launch went on while the instance still ran";
    ::kill(child, SIGKILL);
    // SIGKILL cannot be caught, so no guard code in the child gets to answer or release; the
    // kernel closes its sockets. After waitpid() the process is certainly gone and its name is
    // free.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto killed = std::chrono::steady_clock::now();
    launching.join();
    // One second is far below the five that claim() was given, so the launch must have noticed the
    // end of the instance rather than run out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
    EXPECT_EQ(outcome, platform::SingleInstanceGuard::Outcome::first_instance);
    ::close(ready[0]);
}

TEST(StartupGuard, MessageNamesTheProductAndTheDelay) {
    const std::string message = startup_guard::watchdog_message("Tavilorne Surface", 45);
    // The first line is compared in full, with product and seconds filled in. The advice is only
    // searched for after a blank line, so text added elsewhere does not break the test.
    EXPECT_EQ(message.substr(0, message.find('\n')),
              "Tavilorne Surface could not bring up its window within 45 seconds and will close.");
    EXPECT_NE(message.find("\n\nPlease start it again."), std::string::npos);
    EXPECT_EQ(message.back(), '\n');
}

}  // namespace
