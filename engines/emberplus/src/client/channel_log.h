#pragma once
// The debug record of a mapping: one line per channel with the paths it uses, each with the
// identifiers of its node and parameter. Worker thread only, as the rest of a connection.
#include <map>
#include <string>
#include <vector>

#include "emberplus/ember_client.h"
#include "emberplus/glow_tree.h"

namespace emberplus::detail {

void log_channel_paths(const std::vector<EmberChannelState>& channels,
                       const std::vector<glow::DiscoveredParam>& params,
                       const std::map<glow::Oid, std::string>& node_ids);

}  // namespace emberplus::detail
