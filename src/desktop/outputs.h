#pragma once
// Output selection: which device each slot (0 PGM, 1 PFL) plays on, opening the slots with the
// block-size fallback, and the choice of a device's stream configuration (48 kHz preferred).
//
// Threads: the engine thread alone; the pure functions anywhere.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/channels.h"
#include "desktop/desktop.h"
#include "platform/audio/audio.h"

namespace desktop {

struct OutputInfo {
    std::string name;  // the device's label
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
};

// What the PFL output is doing.
struct PflRoute {
    enum class Kind { off, device, problem };
    Kind kind = Kind::off;
    std::string name;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::string reason;  // for problems: "conflict", "missing", "failed" or "lost"

    [[nodiscard]] static PflRoute off() { return {}; }
    [[nodiscard]] static PflRoute device(OutputInfo info) {
        return {Kind::device, std::move(info.name), info.rate, info.channels, {}};
    }
    [[nodiscard]] static PflRoute problem(std::string name, std::string reason) {
        return {Kind::problem, std::move(name), 0, 0, std::move(reason)};
    }
    // "off", "device" or the reason.
    [[nodiscard]] std::string word() const;
};

// The default configuration at 48 kHz, else the best range that holds 48 kHz fixed there, else
// the default configuration.
[[nodiscard]] platform::audio::StreamConfig pick_config(const platform::audio::StreamConfig& fallback,
                                                        std::span<const platform::audio::ConfigRange> ranges);

// A block size within a known, sane range of the configuration; 0 (the device's own) and
// requests against unknown ranges pass unchanged.
[[nodiscard]] std::uint32_t clamp_block(std::uint32_t requested,
                                        const std::optional<platform::audio::BlockSizeRange>& range);

// 0 means the device's own block size.
[[nodiscard]] platform::audio::BlockFrames block_request(std::uint32_t frames);

[[nodiscard]] platform::audio::Result<platform::audio::StreamConfig> output_config(
    const platform::audio::Device& device);

struct OpenOutput {
    platform::audio::Stream stream;
    OutputInfo info;
};

// Opens and starts a slot's stream; the slot's rate is published only once it plays.
[[nodiscard]] platform::audio::Result<OpenOutput> open_slot(const std::shared_ptr<Shared>& shared,
                                                            std::size_t slot,
                                                            const platform::audio::Device& device,
                                                            const std::string& label, std::uint32_t frames);

struct InputStream {
    std::size_t strip = 0;
    platform::audio::Stream stream;
};

// What the engine thread owns: every stream of the session.  Dropping it closes them all.
class Engine {
  public:
    explicit Engine(std::shared_ptr<Shared> mixer) : shared(std::move(mixer)) {}

    // Applies an output request: nothing on success, otherwise the error that ends the
    // session ("pgm-missing", "no-output" or the audio layer's text).  PFL problems never fail.
    [[nodiscard]] std::optional<std::string> set_outputs(const Outputs& request);

    // Closes the PFL stream after its device went away.
    void drop_lost_pfl();

    // Copies the server's underrun and overrun counts, and the largest pieces and the held audio,
    // of every open stream into the mixer.
    void note_server_counts();

    std::vector<InputStream> inputs;
    std::string requested_pgm;
    std::optional<OpenOutput> pgm;
    PflRoute pfl_route;
    std::shared_ptr<Shared> shared;
    std::optional<platform::audio::Stream> pfl;

  private:
    void close_pfl();
};

}  // namespace desktop
