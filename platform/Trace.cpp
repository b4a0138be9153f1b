#include "platform/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::mutex g_sinkLock;
TraceSink g_sink;

bool StderrRequested() {
    static const bool requested = [] {
        const char* value = std::getenv("LUMENAR_TRACE");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return requested;
}

}  // namespace

void OutputDebugString(const char* text) {
    if (text == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink) {
        g_sink(text);
    } else if (StderrRequested()) {
        std::fputs(text, stderr);
    }
}

void TraceFormat(size_t bufferSize, const char* format, ...) {
    if (bufferSize == 0) {
        return;
    }
    std::vector<char> buffer(bufferSize);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    OutputDebugString(buffer.data());
}

TraceSink SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    TraceSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

}  // namespace platform
