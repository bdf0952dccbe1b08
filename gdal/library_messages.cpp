#include "library_messages.h"

#include "qgd.h"

namespace atmora_gdal {

#ifdef ATMORA_HAVE_MESSAGE_CAPTURE
MessageCapture::MessageCapture() : previous_(qgdCaptureMessages(1)) {}
MessageCapture::~MessageCapture() { qgdCaptureMessages(previous_); }

std::string MessageCapture::take() {
    std::string lines = qgdTakeMessages();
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
#else
// A library without the capture prints its lines itself; nothing to take.
MessageCapture::MessageCapture() : previous_(0) {}
MessageCapture::~MessageCapture() = default;
std::string MessageCapture::take() { return {}; }
#endif

}  // namespace atmora_gdal
