// Builds big-endian byte images of file fragments for fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace atmora_test {

class ByteBuilder {
public:
    ByteBuilder &u8(std::uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    ByteBuilder &u16(std::uint16_t x) { return u8(static_cast<std::uint8_t>(x >> 8)).u8(x & 0xff); }
    ByteBuilder &u32(std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(x >> s));
        return *this;
    }
    ByteBuilder &i32(std::int32_t x) { return u32(static_cast<std::uint32_t>(x)); }
    ByteBuilder &f32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return u32(bits);
    }
    // A text in a field of exactly `width` bytes, zero-padded (or cut).
    ByteBuilder &text(const std::string &s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
        return *this;
    }
    ByteBuilder &raw(const std::vector<std::uint8_t> &b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    ByteBuilder &zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    // A tag: number, length of `payload`, payload.
    ByteBuilder &tag(std::int32_t number, const ByteBuilder &payload) {
        i32(number).i32(static_cast<std::int32_t>(payload.size()));
        return raw(payload.bytes());
    }
    // A tag whose length field is given explicitly (for malformed headers).
    ByteBuilder &tag_with_length(std::int32_t number, std::int32_t length, const ByteBuilder &payload) {
        i32(number).i32(length);
        return raw(payload.bytes());
    }

    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace atmora_test
