/*
 * Runs a tool once per input, or once per stage of a whole input list, in parallel child
 * processes, and prints their output in command order. batch_arguments rewrites the parent's
 * command line for one child, dropping its inputs and the options the parent handles itself;
 * batch_commands builds every command. run_batch forks up to `cores` children with their output
 * captured in temporary files, replays them one by one in order, and removes what a finished child
 * left behind.
 */
#include "tool/trevalon_batch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "las/core/messages.hpp"
#include "las/core/platform.hpp"
#include "las/io/laswriter_factory.hpp"

namespace {

bool is_option(const std::string& a, const char* name) {
  // "-i" matches "i"; a lone "-" never matches.
  return a.size() > 1 && a[0] == '-' && strcmp(a.c_str() + 1, name) == 0;
}

// A name from a wildcard may itself hold wildcard characters or begin like
// an option; the copy must open exactly this file.
std::string literal_name(const std::string& name) {
  std::string out;
  // The "./" keeps a name that begins with '-' from being read as an option.
  if (!name.empty() && name[0] == '-') out = "./";
  for (char c : name) {
    // Escaping applies only when the whole name holds a wildcard; then each '*', '?', '[' and
    // backslash gets a backslash.
    if (platform::has_wildcard(name) && (c == '*' || c == '?' || c == '[' || c == '\\')) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using CaptureFile = std::unique_ptr<FILE, FileCloser>;

struct Job {
  // pid is -1 while the job is not running; code -1 means it could not be started.
  long pid = -1;
  CaptureFile out;
  CaptureFile err;
  bool done = false;
  int code = 0;
};

// Copies what a command printed to our own stream. A line that begins with
// one of `once` passes only the first time in the run (`said` keeps track).
void replay(FILE* from, FILE* to, const std::vector<std::string>& once = {},
            std::vector<bool>* said = nullptr) {
  if (!from) return;
  // Reading starts from the beginning of what was captured.
  fflush(from);
  rewind(from);
  if (once.empty()) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), from)) > 0) fwrite(buffer, 1, n, to);
  } else {
    char* line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, from)) > 0) {
      bool pass = true;
      for (size_t k = 0; k < once.size(); k++) {
        // Every prefix the line starts with marks itself as said. With several matches, the last
        // one decides whether the line passes.
        if (strncmp(line, once[k].c_str(), once[k].size()) != 0) continue;
        pass = !(*said)[k];
        (*said)[k] = true;
      }
      if (pass) fwrite(line, 1, size_t(n), to);
    }
    free(line);
  }
  fflush(to);
}

// What a copy that ended leaves behind under temporary names: nothing when
// it ended on its own, its unfinished files when it was killed.
void remove_leftovers(long pid, const std::vector<std::string>& written) {
  for (const std::string& name : written) {
    const std::string temporary = platform::temporary_file_name(name, pid);
    if (platform::file_exists(temporary.c_str())) std::remove(temporary.c_str());
  }
  // Also removes the files that match a pattern built from the finished child's pid.
  for (const std::string& spill : platform::glob_files("taemp" + std::to_string(pid) + ".*.tmp")) {
    std::remove(spill.c_str());
  }
}

}  // namespace

std::vector<std::string> batch_arguments(const std::vector<std::string>& args,
                                         const std::string& input, bool keep_output,
                                         const std::vector<std::string>& extra) {
  return batch_arguments(args, std::vector<std::string>{input}, keep_output, extra);
}

std::vector<std::string> batch_arguments(const std::vector<std::string>& args,
                                         const std::vector<std::string>& inputs, bool keep_output,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  if (args.empty()) return out;
  out.push_back(args[0]);
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    // The child's inputs are appended at the end, so the parent's -i and its names are left out.
    if (is_option(a, "i")) {
      // Its names reach up to the next option.
      while (i + 1 < args.size() && !(args[i + 1].size() > 0 && args[i + 1][0] == '-')) i++;
    } else if (is_option(a, "lof") || is_option(a, "cores") || is_option(a, "otrl_command_line") ||
               (!keep_output && is_option(a, "o"))) {
      // These options are dropped together with their one argument. -o is kept only when
      // keep_output holds, which batch_commands passes for the first command alone.
      if (i + 1 < args.size()) i++;
    } else if (is_option(a, "wait") || is_option(a, "gui") || is_option(a, "cpu64") ||
               is_option(a, "quiet")) {
      // Said or done once, by the run itself.
    } else {
      out.push_back(a);
    }
  }
  out.insert(out.end(), extra.begin(), extra.end());
  // Example: {"tool", "-i", "a", "b", "-o", "x.las", "-v"} without keep_output for input "a"
  // becomes {"tool", "-v", "-quiet", "-i", "a"}.
  out.push_back("-quiet");
  out.push_back("-i");
  for (const std::string& input : inputs) out.push_back(literal_name(input));
  return out;
}

std::vector<std::vector<std::string>> batch_commands(
    const std::vector<std::string>& args, const std::vector<std::string>& inputs,
    const LASwriterFactory& writers, const std::vector<std::string>& extra, bool whole_list,
    const std::vector<std::vector<std::string>>& own_options) {
  std::vector<std::string> later = extra;
  const char* output = writers.get_file_name();
  // Later commands lose -o, so a format taken only from the output name is passed on to them as
  // "-o" plus its extension, such as "-olas".
  if (output && output[0] && !writers.is_format_specified() &&
      writers.get_format() != LASwriterFactory::FORMAT_NONE) {
    later.push_back(std::string("-o") + LASwriterFactory::extension_of(writers.get_format()));
  }
  std::vector<std::vector<std::string>> commands;
  for (size_t k = 0; k < inputs.size(); k++) {
    // Only the first command gets extra alone; the rest get later.
    std::vector<std::string> own = k == 0 ? extra : later;
    if (k < own_options.size()) own.insert(own.end(), own_options[k].begin(), own_options[k].end());
    if (whole_list) {
      // With a whole list, every command gets all inputs and a -stage_input naming its own place
      // in the list.
      own.push_back("-stage_input");
      own.push_back(std::to_string(k));
      commands.push_back(batch_arguments(args, inputs, k == 0, own));
    } else {
      commands.push_back(batch_arguments(args, inputs[k], k == 0, own));
    }
  }
  return commands;
}

BatchRunner main_runner(int (*program_main)(int argc, char* argv[])) {
  return [program_main](const std::vector<std::string>& command) {
    // The words are copied so that argv can point into mutable strings that live through the call.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return program_main(int(words.size()), argv.data());
  };
}

int run_batch(const BatchRunner& runner, const std::vector<std::vector<std::string>>& commands,
              U32 cores, const std::vector<std::string>& inputs,
              const std::vector<std::vector<std::string>>& written,
              const std::vector<std::string>& once) {
  const size_t count = commands.size();
  std::vector<bool> said(once.size(), false);
  if (cores < 1) cores = 1;
  // Finished commands wait with their captured output until every earlier
  // one was replayed; this bounds how many may wait (two files each).
  const size_t window = std::max<size_t>(cores, std::min<size_t>(size_t(cores) * 4, 256));
  std::vector<Job> jobs(count);
  size_t next = 0;      // next command to start
  size_t replayed = 0;  // commands replayed so far
  size_t running = 0;
  bool failed = false;
  auto finish = [&](Job& job, int code) {
    job.done = true;
    job.code = code;
    job.pid = -1;
  };
  while (replayed < count) {
    // A command starts only while a core is free and it is within the window of the oldest command
    // not yet replayed.
    while (next < count && running < cores && next - replayed < window) {
      Job& job = jobs[next];
      job.out.reset(tmpfile());
      job.err.reset(tmpfile());
      if (job.out && job.err) {
        const std::vector<std::string>& command = commands[next];
        job.pid = platform::fork_captured([&runner, &command] { return runner(command); },
                                          job.out.get(), job.err.get());
      }
      // A failed tmpfile or fork marks the job done with code -1, so it is replayed in its turn as
      // a failure.
      if (job.pid < 0) {
        finish(job, -1);
      } else {
        running++;
      }
      next++;
    }
    // Only a done job at the front is replayed, which keeps the output in command order; stderr
    // goes through the once filter.
    while (replayed < count && jobs[replayed].done) {
      Job& job = jobs[replayed];
      replay(job.out.get(), stdout);
      replay(job.err.get(), stderr, once, &said);
      job.out.reset();
      job.err.reset();
      const std::string& input =
          replayed < inputs.size() ? inputs[replayed] : commands[replayed].back();
      if (job.code == -1) {
        print_error("could not start '%s' for '%s'\n", commands[replayed][0].c_str(),
                    input.c_str());
      } else if (job.code > 128) {
        print_error("processing '%s' was stopped by signal %d\n", input.c_str(), job.code - 128);
      }
      if (job.code != 0) failed = true;
      replayed++;
    }
    // With nothing running, the loop returns to starting or replaying commands.
    if (running == 0) continue;
    int code = 0;
    const long pid = platform::wait_any_child(&code);
    if (pid < 0) {
      // No child is left although some were counted: they cannot be waited for.
      for (Job& job : jobs) {
        // Every counted job is closed as a failure so that the loop can end.
        if (job.pid >= 0) finish(job, -1);
      }
      running = 0;
      continue;
    }
    for (size_t k = 0; k < count; k++) {
      Job& job = jobs[k];
      if (job.pid == pid) {
        // The child's leftovers are removed before its job is marked done.
        if (k < written.size()) remove_leftovers(pid, written[k]);
        finish(job, code);
        running--;
        break;
      }
    }
  }
  return failed ? 1 : 0;
}
