#pragma once

// File identities, content fingerprints and the streaming content digest.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/file_identity.hpp"
#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

class OperationContext;

// A file's identity, size and SHA-256 (64 lower-case hex digits), taken so that a file
// changed while it was hashed is refused.
struct Fingerprint {
    FileIdentity identity;
    std::int64_t size = 0;
    std::string sha256;

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;

    // Fingerprints an open regular file. "maintenance:unsafePath" for anything but a
    // regular file, or for more than one link when `requireSingleLink`;
    // "maintenance:changed" when size, modification or status-change time moved while
    // hashing; "Cannot inspect the open file."; and the failures of sha256Hex.
    static Fingerprint make(const SafeFD& fd, bool requireSingleLink, OperationContext& context);
};

// The one SHA-256 routine of the engine, fed piece by piece (EVP keeps the CPU's SHA
// extensions). Every failure is "Cannot verify file contents.".
class StreamingSHA256 {
public:
    StreamingSHA256();
    ~StreamingSHA256();
    StreamingSHA256(const StreamingSHA256&) = delete;
    StreamingSHA256& operator=(const StreamingSHA256&) = delete;

    void update(const void* bytes, std::size_t count);
    // 64 lower-case hex digits; the stream is finished afterwards.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state;
};

// SHA-256 of the whole file in 256 KiB preads from offset 0 (the file position is
// neither used nor moved). Cancellation is tested before every read, including the
// first and the last; EINTR is retried after that test. "operation:cancelled",
// "Cannot verify file contents.".
std::string sha256Hex(const SafeFD& fd, OperationContext& context);

// SHA-256 of a byte string, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

} // namespace usbmelodrift
