#include "pulse_probe.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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

Recording record_monitor(const std::string& sink, std::uint32_t rate, double seconds, double settle) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
    const std::string source = sink + ".monitor";
    pa_simple* stream = pa_simple_new(nullptr, "desktop-tests", PA_STREAM_RECORD, source.c_str(), "probe",
                                      &spec, nullptr, &attributes, &error);
    if (stream == nullptr)
        throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    const auto read = [&](std::size_t frames) {
        std::vector<float> samples(2 * frames);
        if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) < 0)
            throw std::runtime_error(std::string("recording failed: ") + pa_strerror(error));
        return samples;
    };
    if (const auto dropped = static_cast<std::size_t>(settle * rate); dropped > 0)
        (void)read(dropped);
    Recording recording{rate, read(static_cast<std::size_t>(seconds * rate))};
    pa_simple_free(stream);
    return recording;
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

double peak_db(const Recording& recording, int side) {
    float peak = 0.0F;
    for (std::size_t i = 0; i < recording.frames(); ++i)
        peak = std::max(peak, std::fabs(recording.samples[2 * i + static_cast<std::size_t>(side)]));
    return 20.0 * std::log10(std::max<double>(peak, 1e-12));
}

std::string pactl(const std::string& arguments) {
    const std::string command = "pactl " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run pactl");
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    return out;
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

bool wait_for_sink(const std::string& sink, bool present, std::chrono::milliseconds limit) {
    return wait_for_listing("sinks", sink, present, limit);
}

bool wait_for_source(const std::string& source, bool present, std::chrono::milliseconds limit) {
    return wait_for_listing("sources", source, present, limit);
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
