#include "pulse_probe.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace probe {

namespace {

// A stereo float capture of a source in 10 ms fragments.
pa_simple* open_capture(const std::string& source, std::uint32_t rate) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "desktop-tests", PA_STREAM_RECORD, source.c_str(), "probe",
                                      &spec, nullptr, &attributes, &error);
    if (stream == nullptr)
        throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    return stream;
}

std::vector<float> read_frames(pa_simple* stream, std::size_t frames) {
    std::vector<float> samples(2 * frames);
    int error = 0;
    if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) {
        pa_simple_free(stream);
        throw std::runtime_error(std::string("recording failed: ") + pa_strerror(error));
    }
    return samples;
}

}  // namespace

Recording record_source(const std::string& source, std::uint32_t rate, double seconds, double settle) {
    pa_simple* stream = open_capture(source, rate);
    if (const auto dropped = static_cast<std::size_t>(settle * rate); dropped > 0)
        (void)read_frames(stream, dropped);
    Recording recording{rate, read_frames(stream, static_cast<std::size_t>(seconds * rate))};
    pa_simple_free(stream);
    return recording;
}

bool hears(const std::string& source, std::uint32_t rate, double seconds, double level_db) {
    pa_simple* stream = open_capture(source, rate);
    const auto piece = static_cast<std::size_t>(rate / 100);
    const float level = static_cast<float>(std::pow(10.0, level_db / 20.0));
    bool heard = false;
    for (std::size_t read = 0; !heard && read < static_cast<std::size_t>(seconds * rate); read += piece) {
        const std::vector<float> samples = read_frames(stream, piece);
        heard =
            std::any_of(samples.begin(), samples.end(), [level](float x) { return std::fabs(x) > level; });
    }
    pa_simple_free(stream);
    return heard;
}

SourceWatch::SourceWatch(const std::string& source, std::uint32_t rate, double level_db) {
    pa_simple* stream = open_capture(source, rate);
    const float level = static_cast<float>(std::pow(10.0, level_db / 20.0));
    thread_ = std::thread([this, stream, rate, level] {
        const auto piece = static_cast<std::size_t>(rate / 100);
        try {
            while (!stop_.load()) {
                const std::vector<float> samples = read_frames(stream, piece);
                if (std::any_of(samples.begin(), samples.end(),
                                [level](float x) { return std::fabs(x) > level; }))
                    last_heard_.store(std::chrono::steady_clock::now().time_since_epoch().count());
            }
        } catch (const std::exception&) {
            return;  // read_frames has closed the stream; nothing is heard from now on
        }
        pa_simple_free(stream);
    });
}

SourceWatch::~SourceWatch() {
    stop_.store(true);
    thread_.join();
}

bool SourceWatch::heard_after(std::chrono::steady_clock::time_point since,
                              std::chrono::steady_clock::time_point until) const {
    while (true) {
        if (last_heard_.load() > since.time_since_epoch().count())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Recording record_monitor(const std::string& sink, std::uint32_t rate, double seconds, double settle) {
    return record_source(sink + ".monitor", rate, seconds, settle);
}

namespace {

double component_db(const Recording& recording, double frequency, int side) {
    const std::size_t n = recording.frames();
    double real = 0.0;
    double imaginary = 0.0;
    double weights = 0.0;
    const double pi = std::numbers::pi;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
        const double x = recording.samples[2 * i + static_cast<std::size_t>(side)] * w;
        const double angle = 2 * pi * frequency * static_cast<double>(i) / recording.rate;
        real += x * std::cos(angle);
        imaginary -= x * std::sin(angle);
        weights += w;
    }
    const double amplitude = 2.0 * std::hypot(real, imaginary) / weights;
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

}  // namespace

double tone_db(const Recording& recording, double frequency, int side) {
    double loudest = -240.0;
    const double spread = frequency * TONE_SPREAD;
    for (double offset = -spread; offset <= spread; offset += 0.25)
        loudest = std::max(loudest, component_db(recording, frequency + offset, side));
    return loudest;
}

bool breaks_off(const Recording& recording, std::size_t first, std::size_t frames) {
    constexpr float silence = 1e-4F;  // -80 dB
    const std::size_t longest = recording.rate / 500;
    std::size_t run = 0;
    for (std::size_t i = first; i < first + frames; ++i) {
        const bool silent = std::fabs(recording.samples[2 * i]) < silence &&
                            std::fabs(recording.samples[2 * i + 1]) < silence;
        run = silent ? run + 1 : 0;
        if (run >= longest)
            return true;
    }
    return false;
}

namespace {

// The starts of the whole 100 ms pieces of a recording.
std::vector<std::size_t> whole_pieces(const Recording& recording) {
    const std::size_t piece = recording.rate / 10;
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start + piece <= recording.frames(); start += piece)
        if (!breaks_off(recording, start, piece))
            starts.push_back(start);
    return starts;
}

}  // namespace

double steady_tone_db(const Recording& recording, double frequency, int side) {
    const std::size_t piece = recording.rate / 10;
    std::vector<double> levels;
    for (const std::size_t start : whole_pieces(recording)) {
        const auto first = recording.samples.begin() + static_cast<std::ptrdiff_t>(2 * start);
        const Recording part{recording.rate,
                             std::vector<float>(first, first + static_cast<std::ptrdiff_t>(2 * piece))};
        levels.push_back(tone_db(part, frequency, side));
    }
    if (levels.size() < 3)
        throw std::runtime_error("a steady level needs three whole pieces; the recording has " +
                                 std::to_string(levels.size()) + " of " +
                                 std::to_string(recording.frames() / piece));
    std::sort(levels.begin(), levels.end());
    const std::size_t middle = levels.size() / 2;
    return levels.size() % 2 == 1 ? levels[middle] : (levels[middle - 1] + levels[middle]) / 2.0;
}

Recording record_steady(const std::string& sink, std::uint32_t rate, double seconds, double settle) {
    Recording recording;
    for (int attempt = 0; attempt < 5; ++attempt) {
        recording = record_monitor(sink, rate, std::max(seconds, 0.5), settle);
        if (whole_pieces(recording).size() >= 3)
            break;
    }
    return recording;
}

double peak_db(const Recording& recording, int side) {
    float peak = 0.0F;
    for (std::size_t i = 0; i < recording.frames(); ++i)
        peak = std::max(peak, std::fabs(recording.samples[2 * i + static_cast<std::size_t>(side)]));
    return 20.0 * std::log10(std::max<double>(peak, 1e-12));
}

namespace {

// Runs a command through the shell; its standard output, trimmed.
std::string run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
}

}  // namespace

std::string pactl(const std::string& arguments) {
    return run("pactl " + arguments);
}

Module::Module(const std::string& arguments) {
    const std::string answer = pactl("load-module " + arguments);
    char* end = nullptr;
    const long index = std::strtol(answer.c_str(), &end, 10);
    if (end == answer.c_str() || *end != '\0')
        throw std::runtime_error("load-module " + arguments + " failed: " + answer);
    index_ = static_cast<int>(index);
}

Module::~Module() {
    unload();
}

void Module::unload() {
    if (index_ >= 0)
        (void)pactl("unload-module " + std::to_string(index_));
    index_ = -1;
}

namespace {

bool wait_for_listing(const char* kind, const std::string& name, bool present,
                      std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const std::string listing = pactl(std::string("list short ") + kind);
        const bool listed = ("\n" + listing).find("\t" + name + "\t") != std::string::npos;
        if (listed == present)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

bool on_pipewire() {
    static const bool pipewire = pactl("info").find("on PipeWire") != std::string::npos;
    return pipewire;
}

platform::audio::SampleFormat sink_format() {
    return on_pipewire() ? platform::audio::SampleFormat::f32 : platform::audio::SampleFormat::i16;
}

std::string silent_source_module(const std::string& name, const std::string& description) {
    // PipeWire's pulse server has no sine source; a virtual source nobody feeds is a device too.
    if (on_pipewire())
        return "module-null-sink media.class=Audio/Source/Virtual channels=1 channel_map=mono sink_name=" +
               name + " sink_properties=device.description=" + description;
    return "module-sine-source source_name=" + name +
           " frequency=700 rate=48000 source_properties=device.description=" + description;
}

bool wait_for_sink(const std::string& sink, bool present, std::chrono::milliseconds limit) {
    return wait_for_listing("sinks", sink, present, limit);
}

bool wait_for_source(const std::string& source, bool present, std::chrono::milliseconds limit) {
    return wait_for_listing("sources", source, present, limit);
}

FedSource::FedSource(const std::string& name, const std::string& description, int frequency,
                     std::uint32_t rate) {
    const char* script = std::getenv("TAVILORNE_PIPEWIRE_FEED");
    if (script == nullptr)
        throw std::runtime_error("TAVILORNE_PIPEWIRE_FEED is not set: run inside scripts/test-env.sh");
    const std::string frequency_text = std::to_string(frequency);
    const std::string rate_text = std::to_string(rate);
    std::vector<char*> arguments{const_cast<char*>(script),
                                 const_cast<char*>(name.c_str()),
                                 const_cast<char*>(description.c_str()),
                                 const_cast<char*>(frequency_text.c_str()),
                                 const_cast<char*>(rate_text.c_str()),
                                 nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, script, nullptr, nullptr, arguments.data(), environ) != 0)
        throw std::runtime_error(std::string("cannot start ") + script);
    pid_ = pid;
    if (!wait_for_source(name, true, std::chrono::seconds(5)) || !hears(name, rate, 5.0, -30.0)) {
        stop();
        throw std::runtime_error("the fed source " + name + " never sounded");
    }
}

FedSource::~FedSource() {
    stop();
}

void FedSource::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    pid_ = 0;
}

namespace {

// The server's process id, from the credentials of a connection to its socket.
int server_pid() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr || std::strncmp(server, "unix:", 5) != 0)
        throw std::runtime_error("PULSE_SERVER names no local socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server + 5, sizeof address.sun_path - 1);
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    ::close(fd);
    if (!ok || credentials.pid <= 0)
        throw std::runtime_error("cannot find the audio server's process");
    return credentials.pid;
}

}  // namespace

ServerPause::ServerPause() : pid_(server_pid()) {
    ::kill(pid_, SIGSTOP);
}

ServerPause::~ServerPause() {
    ::kill(pid_, SIGCONT);
}

}  // namespace probe
