/*
 * Reads and replaces small files with POSIX calls, and takes paths apart and joins them as plain
 * text. The functions share no state, and each descriptor opened here is closed before its
 * function returns.
 */
#include "probe/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellwick {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes, int* error)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    bool ok = true;
    while (text.size() < maxBytes) {
        // Asks for no more than is still wanted, so text never grows past maxBytes.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - text.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

static std::string failure(const std::string& path, int error)
{
    return "could not write \"" + path + "\": " + std::strerror(error);
}

std::string writeFileAtomically(const std::string& path, std::string_view content, mode_t newMode)
{
    mode_t mode = newMode;
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;

    // mkostemp writes the name it chose over the six X's, so temp names the real file afterwards.
    // The same folder matters because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(path, errno);

    int error = 0;
    std::size_t done = 0;
    while (done < content.size() && error == 0) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
        } else {
            // A write may take only part of the content; the next one goes on from there.
            done += static_cast<std::size_t>(n);
        }
    }
    // mkostemp makes the file with mode 0600, and fchmod, unlike open, is not subject to the
    // umask.
    if (error == 0 && ::fchmod(fd, mode) != 0)
        error = errno;
    // Flushed before the rename, so that a crash does not leave the name on data that never
    // reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Closed even after a failure, but the first error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return failure(path, error);
    }
    return {};
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // Cutting "/a" at its slash would leave an empty string, not the root.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace pellwick
