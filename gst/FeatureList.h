// The element's "features" text: "Width=640,ExposureTime=2000" split into name and value
// pairs, set on the camera in the order written. Pure, any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace portixgst {

using FEATURE_SETTINGS = std::vector<std::pair<std::string, std::string>>;

// Items are separated by commas; spaces around names and values are dropped; empty items
// are skipped. False with a message naming the item when one has no '=' or no name.
bool ParseFeatureList(const std::string& text, FEATURE_SETTINGS& settings, std::string& error);

}  // namespace portixgst
