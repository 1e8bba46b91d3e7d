#include "outfile.h"

#include <cerrno>
#include <cstring>

#include "ending/ending.h"

namespace qv {

namespace {

[[noreturn]] void write_failed(const analysis_state& st, int k, int err)
{
    fail("\n\n Output Error. Could not write the file %s: %s", st.filename[k],
         err != 0 ? std::strerror(err) : "write error");
}

}  // namespace

void check_write(const analysis_state& st, int k, int written)
{
    if (written < 0) write_failed(st, k, errno);
}

void close_output(analysis_state& st, int k)
{
    std::FILE* file = st.pFile[k];
    st.pFile[k] = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    int err = errno;
    const bool closed = std::fclose(file) == 0;
    if (err == 0) err = errno;
    if (!flushed || !closed) write_failed(st, k, err);
}

}  // namespace qv
