#include "outfile.h"

#include <cerrno>
#include <cstdio>

#include "ending/ending.h"
#include "output/output.h"

namespace qv {

namespace {

// The result files of the run, from the dialogue to the end: the ending of
// the run (end_run) discards them when it comes before the commit.
output::file_set& run_files()
{
    static output::file_set files;
    return files;
}

[[noreturn]] void write_failed(const output::fault& f)
{
    fail("\n\n Output Error. Could not write the file %s: %s", f.name.c_str(), f.reason.c_str());
}

[[noreturn]] void create_failed(const output::fault& f)
{
    fail("\n\n Output Error. Could not create the file %s: %s", f.name.c_str(), f.reason.c_str());
}

}  // namespace

void name_output(analysis_state& st, int k, const char* name)
{
    // Two result files that are one (a link from one to the other): the later
    // would replace the earlier.
    for (int j = 1; j < k; ++j) {
        if (output::same_target(st.filename[j], name)) {
            fail("\n\n Output Error. The output file %s is the output file %s: both would be written into one"
                 " file. Remove the link between them, or run in another folder.",
                 name, st.filename[j]);
        }
    }
    std::snprintf(st.filename[k], name_size, "%s", name);
    output::fault f;
    if (!output::check_target(name, f)) create_failed(f);
}

void create_output(analysis_state& st, int k)
{
    if (st.pFile[k] != nullptr) return;
    output::fault f;
    st.pFile[k] = run_files().open(st.filename[k], f);
    if (st.pFile[k] == nullptr) create_failed(f);
}

void check_write(const analysis_state& st, int k, int written)
{
    if (written < 0) write_failed({st.filename[k], output::reason_of(errno)});
}

void commit_outputs(analysis_state& st)
{
    for (int k = 1; k <= 3; ++k) st.pFile[k] = nullptr;  // closed by the commit
    output::fault f;
    if (!run_files().commit(f)) write_failed(f);
}

}  // namespace qv
