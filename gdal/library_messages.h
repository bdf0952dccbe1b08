// The library's diagnostic lines, taken from the calling thread instead of
// standard output, so they reach GDAL's error handler and never the data.
#pragma once

#include <string>

namespace atmora_gdal {

// Keeps the calling thread's library lines while it lives; the previous
// capture setting of the thread comes back when it ends, and lines left
// untaken are dropped unless the thread was capturing already.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // The lines kept since the last take, joined by "; ", without newlines.
    std::string take();

private:
    int previous_;
};

}  // namespace atmora_gdal
