// The dialogue's result files, on the one result writer: each is named and
// checked during the dialogue, created under a temporary name by the step that
// writes it, and all are renamed to their names together at the end of the
// run, so that a run that ends early leaves the files of an earlier run as
// they were (and a run left at a prompt leaves no temporary file). A file
// that cannot be created or written ends the run with its name and the
// system's reason.
#pragma once

#include "state.h"

namespace qv {

// Names result file k (1 to 3) `name` in filename[k] and checks that it can
// be written; ends the run when it is one file with a result file named
// before it (a symbolic or hard link), when a folder of that name is in the
// way or its folder takes no new file.
void name_output(analysis_state& st, int k, const char* name);

// Creates the temporary file of result file k, named by name_output, and
// opens it into pFile[k]; ends the run when it cannot be created. Nothing to
// do when pFile[k] is open already (a stream that the caller gave the step).
void create_output(analysis_state& st, int k);

// Takes the result of one fprintf to file k; a negative one ends the run.
// Call it right after the fprintf, while errno still holds the reason.
void check_write(const analysis_state& st, int k, int written);

// Closes the result files, checking that everything reached them, and gives
// them their names; ends the run, with every earlier file as it was, when one
// cannot be written or renamed.
void commit_outputs(analysis_state& st);

}  // namespace qv
