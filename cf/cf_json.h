// The JSON value type of the CF description and of the GDAL plugin: values
// that can always be destroyed, also when memory has run out.
//
// The JSON library destroys an array or object by moving all its
// descendants onto a vector it allocates, inside a destructor that may not
// throw: an allocation failing there ends the process. Here that vector's
// allocator (std::allocator of our own value type) falls back to a reserve
// kept by each thread, and the containers' own allocator keeps the reserve
// large enough for every value the thread holds: that vector never holds
// more values than there are elements in containers, and grows by doubling
// from its first size, so four times their storage suffices. The reserve
// grows where a container grows, which may throw; it is given back when the
// thread holds no container.
//
// A value must be destroyed on the thread that made it, and values are
// kept in JSON arrays, never in a std::vector of values (whose storage would
// draw on the reserve).
#ifndef ATMORA_CF_JSON_H
#define ATMORA_CF_JSON_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace atmora_cf {

namespace json_memory {

// Bytes of one JSON value; every value type below has this size.
inline constexpr std::size_t kValueBytes = sizeof(nlohmann::json);

struct Reserve {
    std::size_t elements = 0;  // container elements the thread holds
    unsigned char *block = nullptr;
    std::size_t size = 0, used = 0;
    std::size_t lent = 0;  // allocations of the block not yet given back
    ~Reserve() { ::operator delete(block); }
};

inline Reserve &reserve() {
    static thread_local Reserve r;
    return r;
}

// Counts n more elements; grows the reserve to cover them or throws bad_alloc.
inline void hold(std::size_t n) {
    Reserve &r = reserve();
    const std::size_t need = 4 * (r.elements + n) * kValueBytes + 1024;
    if (need > r.size && r.lent == 0) {
        const std::size_t size = need > 2 * r.size ? need : 2 * r.size;
        auto *block = static_cast<unsigned char *>(::operator new(size));
        ::operator delete(r.block);
        r.block = block;
        r.size = size;
        r.used = 0;
    }
    r.elements += n;
}

inline void release(std::size_t n) noexcept {
    Reserve &r = reserve();
    r.elements = n < r.elements ? r.elements - n : 0;
    if (r.elements == 0 && r.lent == 0) {
        ::operator delete(r.block);
        r.block = nullptr;
        r.size = r.used = 0;
    }
}

inline void *borrow(std::size_t bytes) {
    Reserve &r = reserve();
    constexpr std::size_t align = alignof(std::max_align_t);
    const std::size_t at = (r.used + align - 1) / align * align;
    if (r.block == nullptr || at > r.size || bytes > r.size - at) throw std::bad_alloc();
    r.used = at + bytes;
    ++r.lent;
    return r.block + at;
}

// Gives back p when it was borrowed; false when it came from the heap.
inline bool give_back(void *p) noexcept {
    Reserve &r = reserve();
    auto *b = static_cast<unsigned char *>(p);
    if (r.block == nullptr || b < r.block || b >= r.block + r.size) return false;
    if (--r.lent == 0) r.used = 0;
    return true;
}

}  // namespace json_memory

// The containers' allocator: the heap's, counting what the thread holds.
template <class T>
struct JsonAllocator {
    using value_type = T;
    JsonAllocator() noexcept = default;
    template <class U>
    JsonAllocator(const JsonAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) {
        T *p = std::allocator<T>().allocate(n);
        try {
            json_memory::hold(n);
        } catch (...) {
            std::allocator<T>().deallocate(p, n);
            throw;
        }
        return p;
    }
    void deallocate(T *p, std::size_t n) noexcept {
        std::allocator<T>().deallocate(p, n);
        json_memory::release(n);
    }
    friend bool operator==(const JsonAllocator &, const JsonAllocator &) noexcept { return true; }
};

template <template <class, class, class...> class Object>
using JsonOf = nlohmann::basic_json<Object, std::vector, std::string, bool, std::int64_t,
                                    std::uint64_t, double, JsonAllocator>;
// Keys in the order they were written: the description's own type.
using Json = JsonOf<nlohmann::ordered_map>;
// Keys sorted, for readers that list attributes by name.
using SortedJson = JsonOf<std::map>;

// The allocator of the vector a value's destructor fills: the heap's, else
// the reserve.
template <class T>
struct DestroyStackAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;
    T *allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        try {
            return static_cast<T *>(::operator new(n * sizeof(T)));
        } catch (const std::bad_alloc &) {
            return static_cast<T *>(json_memory::borrow(n * sizeof(T)));
        }
    }
    void deallocate(T *p, std::size_t) noexcept {
        if (!json_memory::give_back(p)) ::operator delete(p);
    }
    friend bool operator==(const DestroyStackAllocator &, const DestroyStackAllocator &) noexcept {
        return true;
    }
};

}  // namespace atmora_cf

// A program may specialise std::allocator for its own types; these are ours
// by their allocator argument.
template <>
struct std::allocator<atmora_cf::Json> : atmora_cf::DestroyStackAllocator<atmora_cf::Json> {
    allocator() noexcept = default;
    template <class U>
    allocator(const std::allocator<U> &) noexcept {}
};
template <>
struct std::allocator<atmora_cf::SortedJson>
    : atmora_cf::DestroyStackAllocator<atmora_cf::SortedJson> {
    allocator() noexcept = default;
    template <class U>
    allocator(const std::allocator<U> &) noexcept {}
};

namespace atmora_cf {

// An object of these members. The library's own constructor from a braced
// list leaks the members it has built when an allocation fails; this one
// holds them in a finished value throughout.
inline Json json_object(std::initializer_list<std::pair<const char *, Json>> members) {
    Json out = Json::object();
    for (const auto &[key, value] : members) out[key] = value;
    return out;
}

}  // namespace atmora_cf

static_assert(sizeof(atmora_cf::Json) == atmora_cf::json_memory::kValueBytes &&
              sizeof(atmora_cf::SortedJson) == atmora_cf::json_memory::kValueBytes);

#endif
