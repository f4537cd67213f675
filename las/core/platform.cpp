/*
 * Wraps POSIX calls for files, processes and signals. Output files are written under a temporary
 * name beside the target and renamed over it on commit. Their temporary paths sit in fixed slots
 * read by the handler that install_interrupt_cleanup sets up, which unlinks them; children from
 * fork_captured are listed so that the same handler passes the signal on. PipeProcess spawns a
 * program and reads its standard output through a pipe until close() waits for it.
 */
#include "las/core/platform.hpp"

#include <fcntl.h>
#include <glob.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "las/core/messages.hpp"

extern char** environ;

namespace platform {

// fseeko and ftello take off_t rather than long.
bool seek(FILE* file, I64 position, int whence) {
  return fseeko(file, static_cast<off_t>(position), whence) == 0;
}

I64 tell(FILE* file) {
  return static_cast<I64>(ftello(file));
}

FILE* open_file(const char* name, const char* mode) {
  return fopen(name, mode);
}

FILE* create_exclusive(const char* name) {
  // O_EXCL fails when the name already exists, so an existing file is never opened; mode 0600
  // gives access to the owner only.
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w+b");
  // When fdopen fails the empty file just created is removed again.
  if (!file) {
    ::close(fd);
    ::unlink(name);
  }
  return file;
}

bool truncate_file(FILE* file, I64 length) {
  // Buffered writes are flushed first so that they are cut by the truncation rather than written
  // after it.
  if (!file || length < 0 || fflush(file) != 0) return false;
  return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

bool has_wildcard(const std::string& pattern) {
  return pattern.find_first_of("*?[") != std::string::npos;
}

std::vector<std::string> glob_files(const std::string& pattern) {
  std::vector<std::string> names;
  glob_t g;
  memset(&g, 0, sizeof(g));
  // Any glob failure, including no match, gives an empty list; directories are left out and the
  // names sorted bytewise.
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; i++) {
      if (!is_directory(g.gl_pathv[i])) names.emplace_back(g.gl_pathv[i]);
    }
  }
  globfree(&g);
  std::sort(names.begin(), names.end());
  return names;
}

std::string current_directory() {
  char buffer[4096];
  // Falls back to "." when getcwd fails, e.g. for a path longer than 4096 bytes.
  return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string(".");
}

bool is_directory(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

bool is_regular_file(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  // Same device and inode: two links or two spellings of one file compare equal.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string file_key(const std::string& path) {
  struct stat st;
  // An existing file is keyed by device and inode. Otherwise, with the working directory /work and
  // "b/../c/x.las" where /work/c exists, the parts are work, c and x.las; the realpath of /work/c
  // followed by "/x.las" is returned.
  if (!path.empty() && stat(path.c_str(), &st) == 0) {
    return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') absolute = current_directory() + "/" + path;
  // The deepest directory that exists is resolved; the rest is taken as
  // written, with "." and ".." applied.
  std::vector<std::string> parts;
  // Index 1 skips the leading slash; running to size() also takes a last part without a trailing
  // slash.
  size_t start = 1;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string part = absolute.substr(start, slash - start);
    if (part == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string resolved = "/";
  size_t known = 0;
  // The longest prefix is tried first; if none resolves, known stays 0 and all parts are appended
  // to "/".
  for (size_t n = parts.size(); n > 0; n--) {
    std::string prefix;
    for (size_t k = 0; k < n; k++) prefix += "/" + parts[k];
    char* real = realpath(prefix.c_str(), nullptr);
    if (real) {
      resolved = real;
      free(real);
      known = n;
      break;
    }
  }
  for (size_t k = known; k < parts.size(); k++) {
    // The realpath of "/" already ends in a slash, so none is added there.
    if (resolved.back() != '/') resolved += '/';
    resolved += parts[k];
  }
  return resolved;
}

bool written_in_place(const std::string& path) {
  struct stat st;
  // Missing paths and directories are not written in place: a new file is renamed there. Any other
  // existing non-regular file, such as a device or pipe, is written in place.
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return true;
  // Names of an open descriptor: a file beside them could not be renamed
  // over the descriptor's file.
  for (const char* prefix : {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/"}) {
    if (path.compare(0, strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

bool file_date(const char* path, int* day_of_year, int* year) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  struct tm when;
  if (gmtime_r(&st.st_mtime, &when) == nullptr) return false;
  *day_of_year = when.tm_yday + 1;
  *year = when.tm_year + 1900;
  return true;
}

bool file_size_and_time(const char* path, I64* size, I64* modified_ns) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  *size = I64(st.st_size);
  *modified_ns = I64(st.st_mtim.tv_sec) * 1000000000 + I64(st.st_mtim.tv_nsec);
  return true;
}

I64 free_bytes(const char* directory) {
  struct statvfs info;
  if (directory == nullptr || statvfs(directory, &info) != 0) return -1;
  // Blocks available to unprivileged users times the fragment size; -1 when the call fails.
  return I64(info.f_bavail) * I64(info.f_frsize);
}

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts only the CPUs this process may run on, then falls back to the online count and finally
  // to 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? unsigned(online) : 1u;
}

int process_id() {
  return static_cast<int>(getpid());
}

const char* error_text(int error) {
  return strerror(error);
}

namespace {

// The signals that stop a run and remove its temporary files.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the signal handler: a slot's path is complete before its flag is
// set, and the flag is cleared before the path may change.
constexpr int kTemporarySlots = 128;
// The longest path the system opens, with its terminating zero: every file
// that can be created fits.
constexpr size_t kTemporaryPathBytes = PATH_MAX;
char g_temporary_paths[kTemporarySlots][kTemporaryPathBytes];
volatile sig_atomic_t g_temporary_used[kTemporarySlots];

// Copies of the program made by fork_captured() and not yet waited for:
// a run that is stopped stops them too, so that they clean up after
// themselves instead of writing on unseen.
constexpr int kChildSlots = 256;
volatile sig_atomic_t g_children[kChildSlots];

void register_child(pid_t pid) {
  // With all slots taken the child is not recorded, and an interrupt does not pass its signal on.
  for (int i = 0; i < kChildSlots; i++) {
    if (g_children[i] == 0) {
      g_children[i] = pid;
      return;
    }
  }
}

void unregister_child(pid_t pid) {
  for (int i = 0; i < kChildSlots; i++) {
    if (g_children[i] == pid) g_children[i] = 0;
  }
}

// Uses only kill, unlink and _exit, which may be called from a signal handler; the exit status is
// 128 + signal, so SIGINT (2) gives 130.
extern "C" void remove_temporaries_and_exit(int signal_number) {
  for (int i = 0; i < kChildSlots; i++) {
    if (g_children[i] > 0) kill(pid_t(g_children[i]), signal_number);
  }
  for (int i = 0; i < kTemporarySlots; i++) {
    if (g_temporary_used[i]) unlink(g_temporary_paths[i]);
  }
  _exit(128 + signal_number);
}

}  // namespace

std::string temporary_file_name(const std::string& name, long pid) {
  // E.g. "out.las" with pid 4242 gives "out.las.4242.tmp", in the target's directory so that the
  // rename replaces the target directly.
  return name + "." + std::to_string(pid) + ".tmp";
}

int register_temporary(const char* path) {
  const size_t length = strlen(path);
  // -1 when the path does not fit or all 128 slots are taken; the file is still written but not
  // removed on interrupt.
  if (length >= kTemporaryPathBytes) return -1;
  for (int i = 0; i < kTemporarySlots; i++) {
    if (g_temporary_used[i]) continue;
    memcpy(g_temporary_paths[i], path, length + 1);
    g_temporary_used[i] = 1;
    return i;
  }
  return -1;
}

void unregister_temporary(int slot) {
  // Slots out of range, including -1, are ignored, so the result of a failed registration can be
  // passed.
  if (slot >= 0 && slot < kTemporarySlots) g_temporary_used[slot] = 0;
}

void install_interrupt_cleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = remove_temporaries_and_exit;
  // All signals are blocked while the handler runs, so a second interrupt cannot start it again
  // midway.
  sigfillset(&action.sa_mask);
  for (int signal_number : kInterruptSignals) sigaction(signal_number, &action, nullptr);
}

struct KeptInterruptHandlers::Saved {
  struct sigaction actions[3];
};

// The handlers found now are put back when the object ends; 3 is the length of kInterruptSignals.
KeptInterruptHandlers::KeptInterruptHandlers() : saved_(std::make_unique<Saved>()) {
  for (int i = 0; i < 3; i++) sigaction(kInterruptSignals[i], nullptr, &saved_->actions[i]);
}

KeptInterruptHandlers::~KeptInterruptHandlers() {
  for (int i = 0; i < 3; i++) sigaction(kInterruptSignals[i], &saved_->actions[i], nullptr);
}

FILE* OutputFile::create(const std::string& name, const char* mode) {
  // An earlier file of this object is closed and its temporary removed first.
  discard();
  name_ = name;
  if (written_in_place(name)) {
    // A device or pipe (/dev/null, a named pipe) is written as it is: a
    // file renamed over it would replace it.
    file_ = fopen(name.c_str(), mode);
    return file_;
  }
  temporary_ = temporary_file_name(name, process_id());
  // Registered before it exists, so that no moment leaves it behind.
  slot_ = register_temporary(temporary_.c_str());
  file_ = fopen(temporary_.c_str(), mode);
  // errno is kept so that the caller sees fopen's error.
  if (file_ == nullptr) {
    const int error = errno;
    unregister_temporary(slot_);
    slot_ = -1;
    errno = error;
  }
  return file_;
}

bool OutputFile::commit() {
  if (file_ == nullptr) return false;
  const bool closed = fclose(file_) == 0;
  // Read right after fclose, before printing can change errno.
  const int error = errno;
  file_ = nullptr;
  if (!closed) {
    print_error("writing '%s' failed: %s\n", name_.c_str(), error_text(error));
    discard();
    return false;
  }
  // A file written in place has no temporary: closing was all.
  if (temporary_.empty()) return true;
  // On failure the temporary is removed and the target left as it was.
  if (rename(temporary_.c_str(), name_.c_str()) != 0) {
    print_error("cannot rename '%s' to '%s': %s\n", temporary_.c_str(), name_.c_str(),
                error_text(errno));
    discard();
    return false;
  }
  // Unregistered only after the rename, so an interrupt before it still removes the temporary.
  unregister_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

void OutputFile::discard() {
  // Every field is reset, so a second call does nothing more.
  if (file_) fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  unregister_temporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

double elapsed_seconds() {
  // Fixed at the first call, which therefore returns about 0.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PipeProcess::~PipeProcess() {
  close();
}

bool PipeProcess::start(const std::vector<std::string>& argv) {
  // A second start is refused while the pipe from the first is open.
  if (argv.empty() || out_) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child keeps the write end only as its standard output; the parent closes its copy below,
  // so reading sees end of file once the child exits.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // Searches PATH for args[0] and passes this process's environment.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  out_ = fdopen(fds[0], "rb");
  if (!out_) {
    ::close(fds[0]);
    // Waited for so that no zombie remains; pid_ stays unset, so wait() returns the stored status.
    waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  return true;
}

int PipeProcess::wait() {
  // After the first wait the result is stored and returned again; -1 when waitpid fails or the
  // child did not exit normally, e.g. it was killed by a signal.
  if (pid_ < 0) return status_;
  int status = 0;
  pid_t pid = static_cast<pid_t>(pid_);
  pid_ = -1;
  status_ = -1;
  if (waitpid(pid, &status, 0) >= 0 && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return status_;
}

int PipeProcess::close() {
  if (out_) {
    // Closed before waiting, so a child still writing gets a broken pipe rather than blocking
    // forever.
    fclose(out_);
    out_ = nullptr;
  }
  return wait();
}

long fork_captured(const std::function<int()>& body, FILE* out, FILE* err) {
  // -1 for a null stream or a failed fork; the parent gets the child's pid.
  if (!out || !err) return -1;
  // What is buffered belongs to this process and must not be written twice.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The copy's children are its own: its parent's copies are its siblings.
    for (int i = 0; i < kChildSlots; i++) g_children[i] = 0;
    // Standard input becomes /dev/null, so the copy never reads the parent's input.
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) {
      dup2(null_input, STDIN_FILENO);
      ::close(null_input);
    }
    // 127 when the output streams cannot be redirected.
    if (dup2(fileno(out), STDOUT_FILENO) < 0 || dup2(fileno(err), STDERR_FILENO) < 0) _exit(127);
    const int code = body();
    fflush(stdout);
    fflush(stderr);
    // No exit handlers and no destructors: they belong to the parent.
    _exit(code);
  }
  register_child(pid);
  return long(pid);
}

long wait_any_child(int* code) {
  int status = 0;
  pid_t pid;
  do {
    // Retried when a signal interrupts the wait; any child is waited for, not only those of
    // fork_captured.
    pid = waitpid(-1, &status, 0);
  } while (pid < 0 && errno == EINTR);
  if (pid < 0) return -1;
  unregister_child(pid);
  // A child killed by a signal reports 128 + signal, so SIGTERM (15) gives 143; other states give
  // -1.
  if (WIFEXITED(status)) {
    *code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *code = 128 + WTERMSIG(status);
  } else {
    *code = -1;
  }
  return long(pid);
}

}  // namespace platform
