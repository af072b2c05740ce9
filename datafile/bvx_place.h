// Putting finished data sets in place: a private work folder per run, and an
// all-or-nothing replace of a data set under a lock per data set.
//
// A writer never writes under a data set's final names. It builds the data set
// in its work folder, OUT/.quillon-work-XXXXXX (made with mkdtemp in the folder
// the data set goes to, so that moving is a rename), under the final base name:
// the header names its own file and its data files by base name, so the bytes
// of the finished data set are those it would have had if written in place.
// Once the data set is complete and closed, publish() moves it into place.
//
// Work folders. Each holds a file "lock" that its run keeps flock()ed for its
// whole life. Opening a work folder first removes every work folder in the
// same output folder whose lock can be taken: those of runs that were killed
// or crashed. Process ids decide nothing (they repeat across containers and
// hosts), and names are unique, so a killed run never stops a later one.
//
// The replace. For data set NAME in folder OUT, under the exclusive flock of
// OUT/.NAME.bvx-lock (waited for: it is held only for the few renames below;
// writers of different data sets never wait for each other; the holder removes
// the file when done, and a waiter whose file was removed meanwhile tries
// again), after checking that no final name is a folder:
//   0. finish or undo a recovery folder left by an interrupted replace;
//   1. make the recovery folder R = OUT/.NAME.bvx-replace (also when there is
//      no old data set);
//   2. move the old header NAME.bvx into R (first: from here on no header
//      names any file, old or new);
//   3. move into R every final-named data file the old header names
//      (NAME.<channel>) or the new data set will use;
//   4. write the list of the new data files to R/.new (under another name,
//      then renamed, so that it is complete or absent);
//   5. move the new data files into place;
//   6. move the new header into place (last);
//   7. remove R and what it holds (the old files).
// Invariant: while R exists and NAME.bvx does not, the old data set is whole in
// R plus the old data files not yet moved, and the only other final-named data
// files are new ones listed in R/.new. While NAME.bvx exists it is either the
// old header with all its data files still in place (steps 0-1) or the new one
// with all of its own (steps 6-7). Recovery (step 0, also done by opening a
// work folder for every recovery folder whose lock is free):
//   - R present and NAME.bvx present: delete R (a folder at NAME.bvx is
//     an obstacle: R stays until it is gone);
//   - R present and NAME.bvx absent: delete the final-named files listed in
//     R/.new, delete R/.new, move R's data files back and its header last,
//     remove R.
// Each recovery step can be repeated after a kill. So, whenever a run is
// killed, each data-set name holds the complete old data set, the complete new
// one, or (killed during steps 1-7) one of them recoverable from R, which the
// next run of either program writing into that folder puts back, and which
// `bvxtool check` reports. Old and new files are never mixed. A failure in
// steps 2-6 runs the recovery at once: the old data set is back.
//
// Readers take no lock: a reader that read the old header just before step 2
// may open data files after step 5. Not fsync()ed: the promise covers failed
// and killed runs, not a power cut.
//
// Names too long for ".NAME.bvx-lock" or ".NAME.bvx-replace" to fit a folder
// entry use ".quillon-HASH.bvx-lock" and ".quillon-HASH.bvx-replace" (64-bit
// FNV-1a of NAME in hex); such a recovery folder is recovered only by a run
// that writes NAME again.
//
// Signals. SIGINT and SIGTERM are blocked while the replace runs (steps 0-7),
// so a Ctrl-C lands before or after it. bvx_cleanup_on_signals() installs
// handlers (where the disposition is the default) that remove every open work
// folder of the process with unlink and rmdir on paths prepared beforehand,
// then end the process with the same signal. What such a handler cannot reach
// is removed by the next run, since a dead run's lock is free.
//
// Standard library and POSIX only. Functions report failures as an errno value
// (0 on success); nothing here prints.
#ifndef QUILLON_DATAFILE_BVX_PLACE_H
#define QUILLON_DATAFILE_BVX_PLACE_H

#include <string>
#include <vector>

class bvxwork {
public:
    bvxwork();
    // close().
    ~bvxwork();
    bvxwork(const bvxwork&) = delete;
    bvxwork& operator=(const bvxwork&) = delete;

    // Makes a work folder in `folder` (an existing folder; "" is the current
    // one) and takes its lock, after removing the stale work folders and
    // finishing the interrupted replaces found there. 0 or an errno value
    // (ENOENT, ENOTDIR, EACCES, ENOSPC ...). A work folder already open is
    // closed first.
    int open(const std::string& folder);
    bool is_open() const;
    // The folder given to open(), and the work folder inside it.
    const std::string& folder() const;
    const std::string& path() const;

    // The path without ".bvx" at which to build data set `name` (a base name:
    // no "/", not "", "." or ".."), and registers the name so that a signal
    // handler removes its files. Create the data set there with bvx::create.
    std::string place(const std::string& name);

    // Moves the closed data set built at place(name) into folder()/name with
    // the replace described above: its header NAME.bvx and its data files
    // NAME.<channel> in the work folder. 0, or an errno value with the old
    // data set (if any) left whole under its names: EISDIR when a folder
    // stands at one of the final names, EINVAL for a name place() refuses or
    // when no header was built, or what the failed system call gave. A
    // symbolic link (or any other entry that is not a folder) at a final name
    // is replaced, never written through. On failure the built files stay in
    // the work folder until discard() or close().
    int publish(const std::string& name);
    // The path of the operation that failed last ("" after success).
    const std::string& failed_path() const;

    // Removes the files built under name and forgets the name.
    void discard(const std::string& name);

    // Opens a new file without a name in the work folder (read and write,
    // close-on-exec) for data the run needs only while it runs: having no
    // name, it goes away when the descriptor is closed, however the process
    // ends, and no clean-up needs to reach it. The descriptor (the caller
    // closes it), or minus an errno value (EBADF when no folder is open).
    // Where the file system has no such files, the file is made under a
    // name and unlinked at once.
    int scratch();
    // Removes the work folder with everything in it and releases its lock.
    void close();

private:
    struct impl;
    impl* p_;
};

// The recovery folder of the data set at path (without ".bvx"): where step 1
// above puts it.
std::string bvx_recovery_path(const std::string& path);
// True when the data set at path (without ".bvx") has a recovery folder: a
// replace was interrupted and is finished or undone by the next writer.
bool bvx_interrupted(const std::string& path);
// The interrupted replaces in `folder` (its recovery folders, in byte order
// of their names): for each, the data set's path (folder/NAME, without
// ".bvx"), or the recovery folder's own path where its name is the hashed
// stand-in of a long name. False when the folder cannot be listed.
bool bvx_interrupted_in(const std::string& folder, std::vector<std::string>& out);
// Finishes or undoes an interrupted replace of the data set at path (without
// ".bvx") under its lock (waiting for it). 0 also when there was nothing to
// do; else an errno value, with the recovery folder left for a later try.
int bvx_recover(const std::string& path);

// Installs the SIGINT and SIGTERM handlers described above, for each of the
// two signals whose disposition is the default. False when sigaction failed.
bool bvx_cleanup_on_signals();

// Test hook: called after each step of publish() with the step's number (the
// bvx_step values) and the path just made, moved or removed; nullptr (the
// default) for none. A test process sets it in a forked child to kill the
// child at a chosen point. Not for use in programs.
enum bvx_step {
    bvx_step_locked = 1,     // the data set's lock taken (and leftovers recovered)
    bvx_step_recovery = 2,   // the recovery folder made
    bvx_step_old_header = 3, // the old header moved into it
    bvx_step_old_data = 4,   // one old data file moved into it
    bvx_step_list = 5,       // the list of new data files written
    bvx_step_new_data = 6,   // one new data file moved into place
    bvx_step_new_header = 7, // the new header moved into place
    bvx_step_done = 8,       // the recovery folder removed
    bvx_step_undo = 9,       // recovering: one file deleted or moved back
};
using bvx_step_hook = void (*)(int step, const char* path);
void bvx_set_step_hook(bvx_step_hook hook);

#endif
