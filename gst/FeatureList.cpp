/*
 * Splits a comma-separated text into trimmed name and value pairs in one pass, and clears the
 * pairs already collected when an item is malformed.
 */
#include "gst/FeatureList.h"

namespace portixgst {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ParseFeatureList(const std::string& text, FEATURE_SETTINGS& settings, std::string& error) {
    settings.clear();
    size_t start = 0;
    // Without a further comma, end is text.size() and start becomes one more, which ends the loop.
    // An empty text passes once, as one empty item.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = Trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        const size_t equals = item.find('=');
        const std::string name = equals == std::string::npos ? item : Trim(item.substr(0, equals));
        if (equals == std::string::npos || name.empty()) {
            error = "the feature setting \"" + item + "\" is not of the form Name=Value";
            settings.clear();
            return false;
        }
        // Only the first '=' splits, so "A=b=c" gives the value "b=c", and "A=" gives an empty
        // value.
        settings.emplace_back(name, Trim(item.substr(equals + 1)));
    }
    return true;
}

}  // namespace portixgst
