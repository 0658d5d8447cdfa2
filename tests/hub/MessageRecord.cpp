/*
 * Turns one JSON value into a line of text and appends it with a single write.
 */
#include "MessageRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

void MessageRecord::Append(const char* name, const nlohmann::json& line)
{
    const char* folder = std::getenv("HUB_RECORD_DIR");
    if (folder == nullptr)
        return;
    const std::string path = std::string(folder) + "/" + name;
    // With replace, a string of invalid UTF-8 is dumped with U+FFFD instead of throwing.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}
