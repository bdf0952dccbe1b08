#include "library_messages.h"

#include "qgd.h"

namespace atmora_gdal {

MessageCapture::MessageCapture() : previous_(qgdCaptureMessages(1)) {}
// Lines nobody took are dropped, so they never surface in a later take.
MessageCapture::~MessageCapture() {
    if (!previous_) qgdTakeMessages();
    qgdCaptureMessages(previous_);
}

std::string MessageCapture::take() {
    const std::string lines = qgdTakeMessages();
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        if (end > start) {
            if (!out.empty()) out += "; ";
            out.append(lines, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace atmora_gdal
