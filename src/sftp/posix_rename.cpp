/*
 * Speaks just enough SFTP over a channel of its own to rename a file onto an existing one. open()
 * starts the subsystem, swaps version packets and returns an object only if the server lists
 * kName; rename() then sends one request and reads one reply. Both go through write_packet and
 * read_packet, which add and strip the four-byte length, while Fields takes the payload apart.
 * Replies are matched to requests by turn, so one call must finish before the next begins.
 */
#include "posix_rename.hpp"

#include <cstring>
#include <string_view>

#include "ssh_error.hpp"

namespace tarrow {

namespace {

constexpr unsigned char kInit = 1;
constexpr unsigned char kVersion = 2;
constexpr unsigned char kStatus = 101;
constexpr unsigned char kExtended = 200;
constexpr std::string_view kName = "posix-rename@openssh.com";
// A version reply or a status is small; anything larger is not a reply we asked for.
constexpr std::uint32_t kMaxPacket = 256 * 1024;

// Big-endian, as SFTP wants: 262144 (0x00040000) goes out as 00 04 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_string(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads the fields of one packet in order; any read past its end fails the whole.
class Fields {
public:
    // Only a view is kept, so the packet must outlive this object and the strings taken from it.
    explicit Fields(std::string_view data) : data_(data) {}
    bool u32(std::uint32_t& value) {
        if (data_.size() < 4) return false;
        value = 0;
        // Without the cast, a byte such as 0xff would sign-extend where char is signed and
        // overwrite the higher bytes.
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data_[i]);
        data_.remove_prefix(4);
        return true;
    }
    bool string(std::string_view& text) {
        std::uint32_t length = 0;
        if (!u32(length) || data_.size() < length) return false;
        text = data_.substr(0, length);
        data_.remove_prefix(length);
        return true;
    }
    bool empty() const { return data_.empty(); }

private:
    std::string_view data_;
};

}  // namespace

std::unique_ptr<PosixRename> PosixRename::open(LIBSSH2_SESSION* session) {
    LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session);
    if (!channel) return nullptr;
    // Owned from here on, so the early returns below close and free the channel through the
    // destructor.
    std::unique_ptr<PosixRename> side(new PosixRename(session, channel));
    if (libssh2_channel_subsystem(channel, "sftp") != 0) return nullptr;
    std::string init(1, static_cast<char>(kInit));
    put_u32(init, 3);
    if (!side->write_packet(init)) return nullptr;
    auto version = side->read_packet();
    if (!version || version->empty() || static_cast<unsigned char>((*version)[0]) != kVersion) return nullptr;
    Fields fields(std::string_view(*version).substr(1));
    std::uint32_t number = 0;
    // The version number is read only to step past it to the name and data pairs.
    if (!fields.u32(number)) return nullptr;
    while (!fields.empty()) {
        std::string_view name, data;
        // The data must be consumed even though it is not used, or the next name would be read
        // from the wrong place.
        if (!fields.string(name) || !fields.string(data)) return nullptr;
        if (name == kName) return side;
    }
    return nullptr;
}

PosixRename::~PosixRename() {
    // Closing waits for the server's answer; freeing alone would leave the server's
    // end of the channel open until the session goes.
    libssh2_channel_close(channel_);
    libssh2_channel_free(channel_);
}

Status PosixRename::write_packet(const std::string& body) {
    std::string packet;
    put_u32(packet, static_cast<std::uint32_t>(body.size()));
    packet += body;
    std::string_view rest = packet;
    // libssh2 may accept only part of the data: if it takes 25 of 40 bytes, the next turn offers
    // the other 15.
    while (!rest.empty()) {
        ssize_t n = libssh2_channel_write(channel_, rest.data(), rest.size());
        if (n < 0) return fail(ssh_error(session_, static_cast<int>(n)));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> PosixRename::read_packet() {
    auto read_exactly = [&](char* into, std::size_t length) -> Status {
        while (length > 0) {
            ssize_t n = libssh2_channel_read(channel_, into, length);
            if (n < 0) return fail(ssh_error(session_, static_cast<int>(n)));
            // Zero means no more data will come; carrying on would loop forever.
            if (n == 0) return fail(format_session_error(LIBSSH2_ERROR_CHANNEL_CLOSED, "channel closed"));
            into += n;
            length -= static_cast<std::size_t>(n);
        }
        return {};
    };
    char head[4];
    TRY_VOID(read_exactly(head, sizeof head));
    std::uint32_t length = 0;
    Fields(std::string_view(head, sizeof head)).u32(length);
    // Checked before the allocation, so a bogus length cannot demand gigabytes. Refusing zero is
    // also what lets rename() read reply[0] unchecked.
    if (length == 0 || length > kMaxPacket)
        return fail(format_session_error(LIBSSH2_ERROR_SFTP_PROTOCOL, "malformed reply"));
    std::string body(length, '\0');
    TRY_VOID(read_exactly(body.data(), body.size()));
    return body;
}

Status PosixRename::rename(const std::string& from, const std::string& to) {
    const std::uint32_t id = next_id_++;
    std::string request(1, static_cast<char>(kExtended));
    put_u32(request, id);
    put_string(request, kName);
    put_string(request, from);
    put_string(request, to);
    TRY_VOID(write_packet(request));
    std::string reply = TRY(read_packet());
    Fields fields(std::string_view(reply).substr(1));
    std::uint32_t answered = 0, status = 0;
    // The order matters: the type byte decides whether the fields can be read as a status, then
    // the id comes before the code.
    if (static_cast<unsigned char>(reply[0]) != kStatus || !fields.u32(answered) || answered != id ||
        !fields.u32(status))
        return fail(format_session_error(LIBSSH2_ERROR_SFTP_PROTOCOL, "malformed reply"));
    if (status != LIBSSH2_FX_OK) return fail(format_sftp_error(status));
    return {};
}

}  // namespace tarrow
