// Debug-output sink: the library's diagnostic lines ("CVXPORTIX: ...") go here.
// Silent by default; LUMENAR_TRACE=1 in the environment sends them to stderr; tests
// install a capture. Any thread may write.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Writes one line (the text as given; callers include the trailing "\n").
void OutputDebugString(const char* text);

// printf-style formatting into a buffer of bufferSize bytes (cut there, like the
// fixed buffers the lines have always been formatted in), then OutputDebugString.
void TraceFormat(size_t bufferSize, const char* format, ...) __attribute__((format(printf, 2, 3)));

using TraceSink = std::function<void(const std::string&)>;

// Replaces the sink; an empty function restores the default. Returns the previous one.
TraceSink SetTraceSink(TraceSink sink);

}  // namespace platform
