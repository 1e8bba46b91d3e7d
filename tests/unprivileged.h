// Tests of a refused permission, as root too: root writes into any folder
// whatever its permissions say, so where the test runs as root (as CI does)
// the part that must be refused runs in a child process that has given up
// root for the unprivileged user "nobody", whom a folder's permissions bind.
// POSIX only: Windows has no write permission on folders to take away.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qv::test {

// The user and group of "nobody" (65534 where the system does not know it).
inline uid_t nobody_uid()
{
    const passwd* p = getpwnam("nobody");
    return p != nullptr ? p->pw_uid : 65534;
}
inline gid_t nobody_gid()
{
    const passwd* p = getpwnam("nobody");
    return p != nullptr ? p->pw_gid : 65534;
}

// Gives `path` to the user that as_unprivileged runs as: nobody under root,
// else the user it is already. False when that fails.
inline bool hand_over(const std::filesystem::path& path)
{
    if (geteuid() != 0) return true;
    return chown(path.c_str(), nobody_uid(), nobody_gid()) == 0;
}

// Runs `work` in a child process without root's privileges (as nobody where
// the test runs as root, else as the user it is) and returns its result, 0 to
// 125; 126 when the child could not give up root.
template <class Work>
int as_unprivileged(Work&& work)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody_gid()) != 0 || setuid(nobody_uid()) != 0 || geteuid() == 0)) {
            _exit(126);
        }
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 127;
    return WEXITSTATUS(status);
}

}  // namespace qv::test
#endif
