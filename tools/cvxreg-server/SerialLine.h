// The camera's serial port as the server uses it: send some bytes (possibly none) and take
// whatever the port answered meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvxreg {

class ISerialLine {
public:
    virtual ~ISerialLine() = default;
    // Sends bytes and appends what came back to received; false (and why) on failure.
    virtual bool Transfer(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& received,
                          std::string& error) = 0;
};

}  // namespace cvxreg
