#include "base/uuid.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "base/defect.hpp"

namespace base::uuid {

namespace {

// The operating system's entropy, drawn 256 ids at a time: one system call per 256 ids instead
// of one per id. Each thread has its own pool; a forked child starts with an empty one, so it never
// hands out its parent's ids.
struct Pool {
    std::array<unsigned char, 4096> bytes{};
    std::size_t used = bytes.size();

    void fill() {
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t read = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
            if (read < 0) {
                if (errno == EINTR) continue;
                stop("the operating system's entropy source failed");
            }
            got += static_cast<std::size_t>(read);
        }
        used = 0;
    }
};

thread_local Pool pool;

// The two lower-case hex digits of every byte, "00" to "ff", so that a byte is written at once.
constexpr std::array<char, 512> kHexPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = kHex[byte >> 4];
        pairs[2 * byte + 1] = kHex[byte & 0xf];
    }
    return pairs;
}();

void empty_pool_in_child() { pool.used = pool.bytes.size(); }

const bool fork_handler_set = [] {
    (void)::pthread_atfork(nullptr, nullptr, &empty_pool_in_child);
    return true;
}();

}  // namespace

std::string new_v4() {
    (void)fork_handler_set;
    if (pool.used + 16 > pool.bytes.size()) pool.fill();
    boost::uuids::uuid id;
    std::memcpy(id.data, pool.bytes.data() + pool.used, 16);
    std::memset(pool.bytes.data() + pool.used, 0, 16);  // an id handed out is not kept
    pool.used += 16;
    id.data[6] = static_cast<unsigned char>((id.data[6] & 0x0F) | 0x40);  // version 4
    id.data[8] = static_cast<unsigned char>((id.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 8-4-4-4-12 lower-case hex digits, as boost::uuids::to_string writes them, in one allocation.
    // Each byte's place in the text is fixed, so the loop unrolls into plain copies.
    static constexpr std::array<unsigned char, 16> kAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::string text(36, '-');
    char* out = text.data();
#pragma GCC unroll 16
    for (std::size_t i = 0; i < 16; ++i) std::memcpy(out + kAt[i], &kHexPairs[2 * std::size_t(id.data[i])], 2);
    return text;
}

}  // namespace base::uuid
