// Putting finished data sets in place: a private work folder per run, an
// all-or-nothing replace of a data set under a lock per data set, and the
// staged write that programs use for both.
//
// A writer never writes under a data set's final names. It builds the data set
// in its work folder, OUT/.quillon-work-XXXXXX (made with mkdtemp in the folder
// the data set goes to, so that moving is a rename), under the final base name:
// the header names its own file and its data files by base name, so the bytes
// of the finished data set are those it would have had if written in place.
// Once the data set is complete and closed, publish() moves it into place.
// bvxstage (below) is that whole sequence for one data set after another.
//
// Work folders. Each holds a file "lock" that its run keeps flock()ed for its
// whole life. Opening a work folder first removes every work folder in the
// same output folder whose lock can be taken: those of runs that were killed
// or crashed. Process ids decide nothing (they repeat across containers and
// hosts), and names are unique, so a killed run never stops a later one.
//
// Durability. Before a data set is moved into place its new files (header and
// data files) are on the disk: the write-back of each is started, then waited
// for, once per file (sync_file_range, fdatasync). The moves below are made
// durable by syncing the folders whose entries they changed, at the points
// marked "sync" in the order that keeps the invariant across a power cut:
// the old data set is whole in R (and the list of new files in R/.new) on
// the disk before any new file takes a final name, the new data files are
// under their final names before the new header is, and the new header is
// before the old files go. Each data set is synced on its own: a run that
// stops part way (or loses power) has done the earliest data sets whole.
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
//      synced, then renamed, so that it is complete or absent); sync R and OUT;
//   5. move the new data files into place; sync OUT;
//   6. move the new header into place (last); sync OUT;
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
//     sync OUT, remove R.
// Each recovery step can be repeated after a kill. So, whenever a run is
// killed, each data-set name holds the complete old data set, the complete new
// one, or (killed during steps 1-7) one of them recoverable from R, which the
// next run of either program writing into that folder puts back, and which
// `bvxtool check` reports. Old and new files are never mixed. A failure in
// steps 2-6 runs the recovery at once: the old data set is back.
//
// Readers take no lock: a reader that read the old header just before step 2
// may open data files after step 5.
//
// Names too long for ".NAME.bvx-lock" or ".NAME.bvx-replace" to fit a folder
// entry use ".quillon-HASH.bvx-lock" and ".quillon-HASH.bvx-replace" (64-bit
// FNV-1a of NAME in hex). Such a recovery folder tells its data set's name
// by what it holds (the old header, an old data file or the list of new
// ones), and is recovered like the others; one that holds nothing (killed
// just after step 1) is simply removed.
//
// Lock files. A lock file's content is never read: it is created readable and
// writable by everyone whatever the umask (so that a run of another user
// into a shared folder can take it), opened for writing where it can be and
// read-only where it cannot, and removed by whoever holds it when done.
//
// Nothing that a writer opens here blocks: lock files and lists are opened
// without blocking, and anything there that is not a regular file (a FIFO, a
// device) is refused at once (ENODEV, with the path in failed_path()).
//
// Signals. Signal handling belongs to programs: bvx_cleanup_on_signals()
// installs SIGINT and SIGTERM handlers (where the disposition is the default)
// that remove every open work folder of the process with unlink and rmdir on
// paths prepared beforehand, then end the process with the same signal. No
// handler ends the process during a replace, on any thread: the thread that
// replaces holds the two signals back from taking its lock to releasing it
// (the lock file removed), and a handler that runs on another thread while a
// replace (or a recovery, or the making of a work folder) is in progress
// leaves the ending to the thread doing it, which ends the process as soon
// as it is done; a thread that would begin one after the signal begins
// nothing. So a signal takes effect before or after a replace and no lock
// file is left. The handlers stay installed: a second signal waits the same
// way. Threads that a library starts must not take the process's signals at
// all: start them while a bvx_signals_held lives. What a handler cannot
// reach is removed by the next run, since a dead run's lock is free.
//
// Standard library and POSIX only (where the system has them, also Linux's
// sync_file_range and O_TMPFILE). Functions report failures as an errno value
// (0 on success); nothing here prints.
#ifndef QUILLON_DATAFILE_BVX_PLACE_H
#define QUILLON_DATAFILE_BVX_PLACE_H

#include <string>
#include <vector>

#include <signal.h>

class bvx;

// What the last failure of a bvxwork or bvxstage concerned (failure()).
enum bvx_failure {
    bvx_failed_none = 0,
    bvx_failed_work = 1,        // the work folder cannot be made
    bvx_failed_lock = 2,        // the data set's lock file cannot be opened or taken
    bvx_failed_not_regular = 3, // a lock file or a list is not a regular file (ENODEV)
    bvx_failed_create = 4,      // the data set cannot be created or renamed in the work folder
    bvx_failed_place = 5,       // the built data set cannot be synced or put in place
};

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
    // (ENOENT, ENOTDIR, EACCES, ENOSPC ...; ENODEV when a stale work folder's
    // lock or a recovery folder's list is not a regular file). A work folder
    // already open is closed first.
    int open(const std::string& folder);
    bool is_open() const;
    // The folder given to open(), and the work folder inside it.
    const std::string& folder() const;
    const std::string& path() const;

    // The path without ".bvx" at which to build data set `name` (a base name:
    // no "/", not "", "." or ".."), and registers the name so that a signal
    // handler removes its files. Create the data set there with bvx::create.
    std::string place(const std::string& name);

    // Syncs the closed data set built at place(name) (its header NAME.bvx and
    // its data files NAME.<channel> in the work folder) and moves it into
    // folder()/name with the replace described above. 0, or an errno value
    // with the old data set (if any) left whole under its names: EISDIR when a
    // folder stands at one of the final names, EINVAL for a name place()
    // refuses or when no header was built, ENODEV when the lock file is not a
    // regular file, or what the failed system call gave (EIO or ENOSPC from a
    // sync: the new files could not be written out). A symbolic link (or any
    // other entry that is not a folder) at a final name is replaced, never
    // written through. On failure the built files stay in the work folder
    // until discard() or close().
    int publish(const std::string& name);
    // The path of the operation that failed last ("" after success), and
    // what it concerned.
    const std::string& failed_path() const;
    bvx_failure failure() const;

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
    friend class bvxstage;
    struct impl;
    impl* p_;
};

// The staged write of one data set after another: final path -> work folder
// -> create -> publish or abandon. The work folder is opened in the folder of
// the first data set and kept while the next ones go to the same folder.
//
//     bvxstage stage;
//     bvx ds;
//     if (stage.create(ds, "out/STN_20200309") != 0) ... stage.failure()
//     ... ds.add, ds.write ...
//     if (!ds.close(0)) { stage.abandon(ds); ... }
//     if (stage.publish() != 0) ... stage.failure(), stage.failed_path()
//
// Failures are errno values; failed_path() names the file or folder and
// failure() says what it concerned. After a failure of create() or publish()
// the data set is abandoned (its built files removed).
class bvxstage {
public:
    bvxstage();
    // Abandons a data set created and not yet published, and closes the
    // work folder.
    ~bvxstage();
    bvxstage(const bvxstage&) = delete;
    bvxstage& operator=(const bvxstage&) = delete;

    // Opens the work folder in `folder` now (as bvxwork::open), so that a
    // leftover that stops every writer there is found before any work is
    // done. Not needed otherwise: create() opens it.
    int prepare(const std::string& folder);
    // Starts data set `path` (its final path, NAME or NAME.bvx, in an
    // existing folder): checks that its lock file, if there, can be opened,
    // then creates the data set with ds.create in the work folder. 0 or an
    // errno value: EINVAL when the path names no data set (ends in "/", ".",
    // ".."), else as bvxwork::open, the lock file's open (EACCES, ELOOP;
    // ENODEV when not a regular file) or bvx::create.
    int create(bvx& ds, const std::string& path);
    // Gives the data set being built (created by create(), not yet closed)
    // another final path in the same folder, for a name known only at the
    // end: its files in the work folder and ds's paths follow. 0 or errno.
    int rename(bvx& ds, const std::string& path);
    // Syncs the closed data set and puts it in place (bvxwork::publish).
    int publish();
    // Closes ds without a header (close(1)), deletes its channels and
    // removes the files built.
    void abandon(bvx& ds);

    // The final path of the current (or last) data set, without ".bvx".
    const std::string& path() const;
    const std::string& failed_path() const;
    bvx_failure failure() const;
    // The work folder.
    bvxwork& work();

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
// Finishes or undoes an interrupted replace of the data set at path (without
// ".bvx") under its lock (waiting for it). 0 also when there was nothing to
// do; else an errno value, with the recovery folder left for a later try.
int bvx_recover(const std::string& path);

// An interrupted replace found in a folder: the data set's path (the folder
// joined with NAME, without ".bvx"), "" when a hashed recovery folder holds
// nothing that tells the name; and the recovery folder's path.
struct bvx_interruption {
    std::string dataset;
    std::string recovery;
};
// Every interrupted replace in `folder`, in byte order of the recovery
// folders' names (nothing is opened that could block).
std::vector<bvx_interruption> bvx_interruptions(const std::string& folder);
// What is wrong, for a message about i.dataset + ".bvx" (or i.recovery when
// the name is not known): "a replace was interrupted (the earlier files are
// in RECOVERY)", or "a replace was interrupted (the data set's name is not
// known)". The program adds what to do about it.
std::string bvx_interruption_text(const bvx_interruption& i);

// Installs the SIGINT and SIGTERM handlers described above, for each of the
// two signals whose disposition is the default. False when sigaction failed.
// For programs' main: a library never installs handlers.
bool bvx_cleanup_on_signals();

// While one lives, the calling thread holds back every signal that is sent to
// the process (all but those a thread causes itself: SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGPIPE, SIGXFSZ and SIGABRT). Threads started
// meanwhile inherit that mask, so they never take the process's signals,
// which go to the program's own threads: a library starts its threads under
// one.
class bvx_signals_held {
public:
    bvx_signals_held();
    ~bvx_signals_held();
    bvx_signals_held(const bvx_signals_held&) = delete;
    bvx_signals_held& operator=(const bvx_signals_held&) = delete;

private:
    sigset_t old_;
};

// Test hook: called after each step of publish() with the step's number (the
// bvx_step values) and the path just made, moved, synced or removed; nullptr
// (the default) for none. A test process sets it in a forked child to kill the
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
    bvx_step_synced = 10,    // one new file synced (before the lock)
    bvx_step_folder = 11,    // a folder synced
};
using bvx_step_hook = void (*)(int step, const char* path);
void bvx_set_step_hook(bvx_step_hook hook);

// Test hook: false leaves every sync out (data sets are put in place as
// described, only not made durable), for fuzz targets that write thousands
// of throwaway data sets; true, the default, syncs. Not for use in programs.
void bvx_set_durable(bool durable);

#endif
