/*
 * Keeps one token in a file and compares texts with it. LoadOrCreate tries to open the file, makes
 * it with a random token if it is missing, and then reads it back through the same ownership, mode
 * and format checks in both cases. Failures come back as an empty optional with the path and
 * reason in error. Matches works on two texts alone and touches no file.
 */
#include "HubToken.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kTokenBytes = 32;

// getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from where it stopped. On false the caller builds its message from errno.
bool RandomBytes(unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t done = ::getrandom(bytes, count, 0);
        if (done > 0) {
            bytes += done;
            count -= static_cast<std::size_t>(done);
        } else if (!(done < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Two digits per byte, high half first: 0x3F gives "3f", so 32 bytes give 64 characters.
std::string Hex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Accepts just the lowercase form that Hex writes; a token retyped with A to F is refused.
bool IsToken(std::string_view text)
{
    if (text.size() != 2 * kTokenBytes)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace

std::optional<std::string> HubToken::LoadOrCreate(const std::string& path, std::string& error)
{
    const auto fail = [&](const std::string& what) -> std::optional<std::string> {
        error = path + ": " + what;
        return std::nullopt;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A missing file alone leads to a new token. Other failures, such as a symbolic link refused
    // by O_NOFOLLOW, fall through to the error below, so an existing file is not replaced.
    if (fd < 0 && errno == ENOENT) {
        unsigned char bytes[kTokenBytes];
        if (!RandomBytes(bytes, sizeof bytes))
            return fail(std::string("no random bytes (") + std::strerror(errno) + ")");
        const std::string token = Hex(bytes, sizeof bytes);
        std::memset(bytes, 0, sizeof bytes);
        // O_EXCL: of two hubs starting at once, one makes the file and both read it.
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out >= 0) {
            const std::string line = token + "\n";
            const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                              && ::fsync(out) == 0;
            ::close(out);
            if (!written) {
                ::unlink(path.c_str());
                return fail(std::string("cannot be written (") + std::strerror(errno) + ")");
            }
        } else if (errno != EEXIST) {
            return fail(std::string("cannot be made (") + std::strerror(errno) + ")");
        }
        // Opened anew even when this process has just made the file, so a new token passes the
        // same checks as an old one.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
    struct stat info {};
    // fstat looks at the file already open, not at the path, so what is checked is what is read.
    // Mode 0640 fails here because of its group bit.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return fail("must be a file of this user with mode 0600 (chmod 600 it)");
    }
    // Room for 64 digits and a line end of two bytes. With a 65th digit the text is too long for
    // IsToken.
    char buffer[2 * kTokenBytes + 2] = {};
    ssize_t count;
    do
        count = ::read(fd, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR);
    ::close(fd);
    std::string token(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (!IsToken(token))
        return fail("does not hold a token (64 hexadecimal digits); remove it to have a new one made");
    return token;
}

bool HubToken::Matches(std::string_view given, std::string_view token)
{
    // Every byte of the token is looked at whatever the given text is, so the
    // time tells nothing of how much of it matched.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // A shorter given text is read as if filled up with zero bytes, which keeps the index in
        // range; the unequal length has already set difference, so the filling cannot make a
        // match.
        const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        // Differing bits pile up and are not cleared again: 'a' (0x61) against 'c' (0x63) leaves
        // 0x02, whatever follows.
        difference |= static_cast<unsigned char>(other ^ static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}
