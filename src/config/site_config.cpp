/*
 * Reads the site configuration afresh for each lookup and prepares the file beforehand. A lookup
 * goes through load_cfg, which gives an empty map for whatever it cannot read, so that the
 * caller's fallback applies. ensure_cfg tells an absent file from one it cannot examine or read,
 * and writes in the first case but not in the others. An existing file is extended at its end, so
 * the text already there stays.
 */
#include "config/site_config.h"

#include "config/cfg_text.h"
#include "config/data_dir.h"
#include "config/file_io.h"
#include "config/utf8.h"
#include "logging/log.h"

namespace config {
namespace {

constexpr std::string_view LOG_TARGET = "config";
const std::string CFG_NAME = "surface.cfg";

// The key must be given in lower case, as the map holds it. An entry that is present wins over the
// fallback even if its value is empty.
std::string key_or(std::string_view key, std::string_view fallback) {
    const SiteConfig entries = load_cfg();
    const auto found = entries.find(std::string(key));
    return found == entries.end() ? std::string(fallback) : found->second;
}

}  // namespace

SiteConfig load_cfg() {
    const files::OpenedDirectory directory = files::open_data_dir(data_location(), files::Missing::leave);
    if (!directory.fd.valid())
        return {};
    const files::FileContent content = files::read_file(directory.fd.get(), CFG_NAME);
    // One invalid byte discards the whole file, since parse_cfg expects valid UTF-8.
    if (!content.bytes || !utf8::valid(*content.bytes))
        return {};
    return parse_cfg(*content.bytes);
}

void ensure_cfg() {
    const DataLocation location = data_location();
    const std::string path = location.path + "/" + CFG_NAME;
    const files::OpenedDirectory directory = files::open_data_dir(location, files::Missing::create);
    if (!directory.fd.valid()) {
        logging::warn(LOG_TARGET, "could not create " + location.path + ": " + directory.error);
        return;
    }
    const int folder = directory.fd.get();
    const files::FileStatus status = files::file_status(folder, CFG_NAME);
    // When it is unknown whether the file exists, nothing is written, because it may hold a site's
    // own entries.
    if (status.presence == files::Presence::unknown) {
        logging::warn(LOG_TARGET, "could not stat " + path + ": " + status.error);
        return;
    }
    if (status.presence == files::Presence::absent) {
        if (auto error = files::write_file(folder, CFG_NAME, DEFAULT_CFG_TEXT, files::Creation::create_new,
                                           files::Durability::in_place))
            logging::warn(LOG_TARGET, "could not write " + path + ": " + *error);
        else
            logging::info(LOG_TARGET, "wrote default config to " + path);
        return;
    }
    const files::FileContent content = files::read_file(folder, CFG_NAME);
    // The one key stands for the whole block: if it is there, nothing is added even when other
    // keys of the block are missing. A commented-out line does not count as the key, so such a
    // file gets the block.
    if (content.bytes && utf8::valid(*content.bytes) && parse_cfg(*content.bytes).count("lawo_on") != 0)
        return;
    // Tells apart the reasons for getting this far. The bytes have to be tested before they are
    // used, and a file that cannot be read or decoded is left as it is.
    if (!content.bytes) {
        logging::warn(LOG_TARGET, "could not read " + path + ": " + content.error);
        return;
    }
    if (!utf8::valid(*content.bytes)) {
        logging::warn(LOG_TARGET, "could not read " + path + ": stream did not contain valid UTF-8");
        return;
    }
    std::string addition;
    // If the last line has no line feed, the first line of the block would run on from it and both
    // would be misread. An empty file just starts with a blank line.
    if (content.bytes->empty() || content.bytes->back() != '\n')
        addition = "\n";
    addition += ADDED_CFG_BLOCK;
    if (auto error = files::append_file(folder, CFG_NAME, addition))
        logging::warn(LOG_TARGET, "could not update " + path + ": " + *error);
    else
        logging::info(LOG_TARGET, "added new keys to " + path);
}

std::string lawo_on_key() {
    return key_or("lawo_on", "MF3");
}

std::string lawo_pfl_key() {
    return key_or("lawo_pfl", "MF4");
}

}  // namespace config
