// Output files of strokecut-batch, put in place all or nothing.
//
// OutputSet treats a run's outputs as one set: the files the tool writes into the output folder
// DIR, with the report when its path is inside DIR. The set is written into a new folder beside
// DIR, ".DIRNAME.strokecut-XXXXXX", every file and the folder synced to disk, and then takes
// DIR's place in one step: renamed to DIR when DIR does not exist, else swapped with it
// (renameat2 RENAME_EXCHANGE), the old set then being removed under the temporary name. A reader,
// a failure or a kill at any moment finds DIR holding the old set or the new one, never a mix.
//
// - Every other entry of DIR that is not a folder (the user's files, even the run's inputs) is
//   hard-linked into the new set just before the swap, so it stays in DIR as the same file.
//   A DIR that holds a folder is refused. Files under the tool's output names that this run does
//   not write (those of a method that did not run) are not carried over: DIR then holds this
//   run's outputs only.
// - Where the file system cannot swap folders (EINVAL or ENOSYS), DIR is first renamed to
//   ".DIRNAME.strokecut-XXXXXX-old", then the new set to DIR. A kill between the two leaves DIR
//   missing and the old set under that name; the next run puts it back before anything else.
// - A report outside DIR is written to ".NAME.strokecut-XXXXXX" beside it before the swap and
//   renamed over the report right after it.
// - DIR (a symbolic link to a folder is followed), the report and every output name are checked
//   before anything changes: only regular files or missing names are replaced, a report that is a
//   symbolic link, a run's input or one of its outputs is refused.
// - Runs writing beside the same folder take turns (flock on DIR's parent) for the swap and for
//   removing what killed runs left: temporary folders of DIR that no live run holds (each run
//   holds a flock on its own), and old-style ".NAME.XXXXXX" files of the output names in DIR.
//
// With install_stop_signal_cleanup() in main, SIGINT, SIGTERM and SIGHUP end the process by the
// signal after removing the temporaries; during the write and the swap the signal waits until
// the set is in place or removed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace strokecut::batch {

// An input of a run: the option that named it ("IMAGE" for the image) and its path.
struct RunInput {
    std::string option;
    std::string path;
};

struct OutputRequest {
    std::string out_dir;                   // as given on the command line
    std::vector<std::string> owned_names;  // every name the tool writes into DIR
    std::string report_path;               // "" for no report
    std::vector<RunInput> inputs;
};

// A file of the set: its name in DIR and its bytes.
struct OutputFile {
    std::string name;
    std::vector<unsigned char> bytes;
};

class OutputSet {
  public:
    explicit OutputSet(OutputRequest request);
    // Removes the temporaries of a set that was not put in place; DIR keeps the old set.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Checks DIR, the output names and the report, changing nothing when one is refused; then
    // creates DIR's missing parents, removes what killed runs left and makes the temporary
    // folder (and the report's temporary file). Returns "" or a one-line error; `warnings`
    // gets one line per problem that does not stop the run.
    std::string prepare(std::vector<std::string>& warnings);

    // Writes `files` (each name one of owned_names), the report, then `last_files` (a done-marker
    // that must be written after everything else), and puts the set in place.
    // Returns "" or a one-line error: before the swap DIR keeps the old set; an error after it
    // (syncing DIR's parent, renaming a report outside DIR) leaves the new set in place.
    std::string commit(const std::vector<OutputFile>& files, const std::string& report,
                       std::vector<std::string>& warnings,
                       const std::vector<OutputFile>& last_files = {});

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// For the program's main, before any thread starts: SIGINT, SIGTERM and SIGHUP (unless
// ignored already) remove the temporaries of the OutputSet at work and end the process by the
// signal; so do exit() and quick_exit() (the out-of-memory path, common/checks.h).
void install_stop_signal_cleanup();

}  // namespace strokecut::batch
