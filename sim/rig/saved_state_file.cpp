// Where the default rig's camera settings are kept, their reading, and their atomic writing under a lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "saved_state.h"

namespace zylsim::detail {

namespace {

// Also the size of the stack buffer that read_state_file() fills with one read; a larger file is
// refused, not cut.
constexpr std::size_t kMaxStateFile = 4096;

std::string file_name(const std::string &key)
{
    return "zylsim-" + key + ".state";
}

bool is_directory(const std::string &path)
{
    // stat() follows links, so a link to a directory counts as one; a missing path does not, and
    // state_file() then takes it for a file.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory of this user's alone, not a symlink; made (mode 0700) with `create` when missing.
bool private_directory(const std::string &dir, bool create, std::string &why)
{
    // An existing entry is no failure yet: the checks below decide whether it will do.
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat() looks at a link itself, so a symlink to a directory fails the S_ISDIR test below.
    if (lstat(dir.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // Any permission bit for group or others refuses it: 0700 passes, 0750 leaves 050 and fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        why = "not a directory of this user's alone";
        return false;
    }
    return true;
}

// The fall-back place: zylsim-<uid> in $TMPDIR or /tmp, refused (once, on stderr) when someone else
// could use it.
std::optional<std::string> private_tmp(bool create)
{
    static bool reported = false;
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string dir = base + "/zylsim-" + std::to_string(geteuid());
    std::string why;
    if (private_directory(dir, create, why))
        return dir;
    // Without `create` a missing directory is the normal case of nothing saved yet, so only an
    // attempt to save reports.
    if (create && !reported) {
        reported = true;
        std::fprintf(stderr, "zylsim: not keeping the camera settings in %s: %s\n", dir.c_str(), why.c_str());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> state_file(const std::string &key, bool create)
{
    // An empty variable counts as unset. A path that is no directory is used as it stands for
    // every key, so there only the "rig" line inside the file tells configurations apart.
    if (const char *chosen = std::getenv("ZYLSIM_STATE"); chosen && *chosen) {
        const std::string path = chosen;
        if (path == "off")
            return std::nullopt;
        return is_directory(path) ? path + "/" + file_name(key) : path;
    }
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + file_name(key);
    const std::optional<std::string> dir = private_tmp(create);
    if (!dir)
        return std::nullopt;
    return *dir + "/" + file_name(key);
}

std::optional<std::string> read_state_file(const std::string &path, std::string &why)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes it
    // fail on a symlink.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file leaves `why` empty, by which the caller tells "nothing saved" from
        // "unreadable".
        if (errno != ENOENT)
            why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    // Asked of the open descriptor, so the answer holds for the very file that is read, even if
    // the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(kMaxStateFile)) {
        why = "not a small regular file";
    } else {
        char buf[kMaxStateFile];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0)
            why = std::strerror(errno);
        else
            text.assign(buf, std::size_t(n));
    }
    close(fd);
    // `why` decides the result, so it must be empty on entry. An empty file gives an empty text,
    // not nullopt.
    if (!why.empty())
        return std::nullopt;
    return text;
}

bool write_state_file(const std::string &path, const std::string &text, std::string &why)
{
    // In the target's own directory, since rename() replaces atomically only within one file
    // system; mkostemp() puts the unique name into this string.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // A short write sets no errno, so a zero left here afterwards tells it from a real error.
    errno = 0;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!written)
        why = errno ? std::strerror(errno) : "short write";
    // close() can still report a failed write; after an earlier failure its error is not taken, so
    // the first reason stands.
    if (close(fd) != 0 && written)
        why = std::strerror(errno);
    if (why.empty() && rename(temp.c_str(), path.c_str()) != 0)
        why = std::strerror(errno);
    if (why.empty())
        return true;
    // On each failure past the open the temporary file goes and the target keeps its old text.
    unlink(temp.c_str());
    return false;
}

bool remove_state_file(const std::string &path)
{
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

Found what_is_at(const std::string &path, const std::string &head)
{
    struct stat st {};
    // Any error but a missing entry counts as foreign, so a path that cannot be examined is not
    // written.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Foreign;
    if (!S_ISREG(st.st_mode))
        return Found::Special;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Found::Foreign;
    std::string start(head.size(), '\0');
    // Asked again after the open, because the entry may have been swapped since lstat().
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? read(fd, start.data(), start.size()) : -1;
    close(fd);
    if (!regular)
        return Found::Special;
    // A file shorter than `head` gives a smaller count and is foreign, an empty one included.
    return n == ssize_t(head.size()) && start == head ? Found::Ours : Found::Foreign;
}

// The directory itself is the lock, so no lock file is left behind. A holder keeps it for one small
// read and write; past two seconds the update is given up.
bool under_lock(const std::string &path, const std::function<bool()> &update, std::string &why)
{
    const std::size_t slash = path.rfind('/');
    // "a.state" gives ".", "/a.state" gives "/", and "/run/x/a.state" gives "/run/x".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool locked = false;
    // 2000 tries with 1 ms between them make the two seconds; LOCK_NB is what allows giving up, as
    // a plain flock() would wait without limit.
    for (int tries = 0; tries < 2000 && !locked; ++tries) {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Errors other than a held lock or an interrupted call will not pass with waiting, so the
        // loop ends and errno explains it below.
        if (!locked && errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (!locked)
            usleep(1000);
    }
    if (!locked) {
        why = errno == EWOULDBLOCK ? "another process holds the lock of " + dir : std::strerror(errno);
        close(fd);
        return false;
    }
    // Runs with the lock held; when it fails, setting `why` is its own affair.
    const bool done = update();
    close(fd);  // releases the lock
    return done;
}

}  // namespace zylsim::detail
