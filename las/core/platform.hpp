// The only place that talks to the operating system directly (POSIX).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "las/core/types.hpp"

namespace platform {

// 64-bit positioning of C files; false / -1 on failure.
bool seek(FILE* file, I64 position, int whence = SEEK_SET);
I64 tell(FILE* file);

// Opens a file by its (UTF-8) name.
FILE* open_file(const char* name, const char* mode);

// Creates a new file that must not exist yet (O_EXCL, mode 0600), opened for
// reading and writing; nullptr when the name is taken or creation fails.
FILE* create_exclusive(const char* name);

// Flushes the file and cuts it to `length` bytes; false on failure.
bool truncate_file(FILE* file, I64 length);

bool has_wildcard(const std::string& pattern);
// Regular files matching a wildcard pattern, sorted bytewise; directories skipped.
std::vector<std::string> glob_files(const std::string& pattern);
bool is_directory(const char* path);
// The working directory, or "." when it cannot be had.
std::string current_directory();
bool file_exists(const char* path);
// A regular file (not a directory, pipe or device).
bool is_regular_file(const char* path);
// Same device and inode; false when either does not exist.
bool same_file(const char* a, const char* b);
// What a path names, for telling whether two paths are one file: the device
// and inode of a file that exists, else the absolute path with ".", ".." and
// symbolic links of the directories that exist resolved.
std::string file_key(const std::string& path);
// An output name that is written as it is, without a temporary name and
// rename: an existing device or pipe, or a name of an open descriptor
// (/dev/stdout, /dev/fd/N, /proc/...), which is a regular file when the
// descriptor is redirected to one.
bool written_in_place(const std::string& path);

int process_id();

// The day of the year (from 1) and the year of a file's last change (UTC);
// false when the file cannot be looked at.
bool file_date(const char* path, int* day_of_year, int* year);
// The size of a file and the time of its last change in nanoseconds since
// 1970; false when the file cannot be looked at.
bool file_size_and_time(const char* path, I64* size, I64* modified_ns);
// Bytes an unprivileged process may still write in the file system of
// `directory`; -1 when it cannot be looked at.
I64 free_bytes(const char* directory);

// The cores this process may run on (its CPU affinity), at least 1.
unsigned available_cores();

// The system's text for an error number (errno).
const char* error_text(int error);

// The name a file is written under by process `pid` until it is complete.
std::string temporary_file_name(const std::string& name, long pid);

// Files to remove when the process is stopped by SIGINT, SIGTERM or SIGHUP:
// a fixed table, so that the handler only reads it and unlinks. Its slots
// hold any path the system can open. A slot, or -1 when the table is full
// or the path longer than any the system opens.
int register_temporary(const char* path);
void unregister_temporary(int slot);
// Installs the handler that removes the registered files and ends the
// process with 128 + the signal number.
void install_interrupt_cleanup();
// Keeps the handlers of those signals as they are when made and puts them
// back when it goes: a run inside another program (the Python module)
// leaves that program's own handlers in place after it.
class KeptInterruptHandlers {
 public:
  KeptInterruptHandlers();
  ~KeptInterruptHandlers();
  KeptInterruptHandlers(const KeptInterruptHandlers&) = delete;
  KeptInterruptHandlers& operator=(const KeptInterruptHandlers&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// A file written under a temporary name in the directory of its final name
// and renamed into place only when complete, so that an interrupted or
// failed write never leaves a partial file and never destroys an older one.
// Character devices and pipes (/dev/null, named pipes) are written
// directly.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Creates the temporary file for `name` with `mode`; nullptr on failure,
  // with errno kept for the caller's message.
  FILE* create(const std::string& name, const char* mode);
  // Closes the file and renames it into place; false after printing one
  // error line with the system's reason. The temporary file is then gone.
  bool commit();
  // Closes and removes the temporary file; a file of the final name stays.
  void discard();
  FILE* file() const { return file_; }
  const std::string& name() const { return name_; }
  const std::string& temporary_name() const { return temporary_; }

 private:
  FILE* file_ = nullptr;
  std::string name_;
  std::string temporary_;
  int slot_ = -1;
};
// Seconds since the first call in this process, from a steady clock.
double elapsed_seconds();

// Starts a program found on the search path with its standard output on a
// pipe, without a shell. The returned process is waited for by close().
class PipeProcess {
 public:
  PipeProcess() = default;
  ~PipeProcess();
  PipeProcess(const PipeProcess&) = delete;
  PipeProcess& operator=(const PipeProcess&) = delete;
  bool start(const std::vector<std::string>& argv);
  FILE* output() const { return out_; }
  // Waits for the program to end, the pipe still open (after its end of
  // data); the exit status, or -1 when a signal ended it.
  int wait();
  // Closes the pipe and waits; the exit status, or -1.
  int close();

 private:
  FILE* out_ = nullptr;
  long pid_ = -1;
  int status_ = -1;  // once waited for
};

// Runs `body` in a copy of this process (forked, not started anew: the
// libraries are loaded and what the parent looked up is known), standard
// input from /dev/null and standard output and error into the given files;
// the copy ends with the value `body` returns. The process ID, or -1 when no
// copy could be made. Until it is waited for, the interrupt cleanup passes a
// stopping signal on to it. Call it only while this process has one thread.
long fork_captured(const std::function<int()>& body, FILE* out, FILE* err);
// Waits for any child to end: its process ID and, in `*code`, its exit code,
// or 128 + the signal number when a signal ended it; -1 when no child is left.
long wait_any_child(int* code);

}  // namespace platform

// The C-library style generator: values 0 to 32767, the same on every machine.
class Rand15 {
 public:
  explicit Rand15(U32 seed = 1) : state_(seed) {}
  void seed(U32 seed) { state_ = seed; }
  int next() {
    state_ = state_ * 214013u + 2531011u;
    return int((state_ >> 16) & 0x7FFF);
  }

 private:
  U32 state_;
};
